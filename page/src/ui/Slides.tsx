import { useEffect, useRef } from 'preact/hooks';
import type Swiper from 'swiper';
import 'swiper/css';
import 'swiper/css/effect-fade';
import type { Slide } from '../config';
import type { Texts } from '../i18n';

// The product's slides, over the configured pictures, in a fading carousel.
export function Slides({ slides, texts }: { slides: Slide[]; texts: Texts }) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = root.current;
    if (!element || slides.length === 0) return undefined;
    // The first slide is on screen without the carousel. The carousel's code loads and starts
    // after the first frame and the install's start, long before its first change at 3 s.
    let swiper: Swiper | undefined;
    let gone = false;
    const start = setTimeout(async () => {
      const { startCarousel } = await import('./carousel');
      if (!gone) swiper = startCarousel(element, slides.length);
    }, 0);
    return () => {
      gone = true;
      clearTimeout(start);
      swiper?.destroy(true, true);
    };
  }, [slides]);
  return (
    <div class="swiper slides" ref={root} dir="ltr">
      <div class="swiper-wrapper">
        {slides.map((slide) => (
          <div
            class="swiper-slide slide"
            key={slide.name}
            style={{
              width: `${slide.width}px`,
              height: `${slide.height}px`,
              backgroundImage: `url(${JSON.stringify(`/swiper/${slide.image}`)})`,
            }}
          >
            <div
              class="slide-text"
              dir="auto"
              style={{
                left: `${slide.pos?.left ?? 0}px`,
                top: `${slide.pos?.top ?? 0}px`,
                width: `${(slide.pos?.right ?? 0) - (slide.pos?.left ?? 0)}px`,
                color: slide.textColor,
                fontSize: `${slide.fontSize}px`,
              }}
            >
              {texts.t(slide.name)}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
