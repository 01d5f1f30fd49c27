import { useEffect, useRef } from 'preact/hooks';
import Swiper from 'swiper';
import { Autoplay, EffectFade } from 'swiper/modules';
import 'swiper/css';
import 'swiper/css/effect-fade';
import type { Slide } from '../config';
import type { Texts } from '../i18n';

// The product's slides: each stays 3 s, then the next fades in over it within 1.5 s, endlessly;
// touching or dragging does not stop the advance.
export function Slides({ slides, texts }: { slides: Slide[]; texts: Texts }) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!root.current || slides.length === 0) return undefined;
    const swiper = new Swiper(root.current, {
      modules: [Autoplay, EffectFade],
      effect: 'fade',
      fadeEffect: { crossFade: false },
      loop: slides.length > 1,
      speed: 1500,
      autoplay: { delay: 3000, disableOnInteraction: false, pauseOnMouseEnter: false },
      allowTouchMove: true,
    });
    return () => swiper.destroy(true, true);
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
