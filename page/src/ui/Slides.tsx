import { useEffect, useRef, useState } from 'preact/hooks';
import type Swiper from 'swiper';
import 'swiper/css';
import 'swiper/css/effect-fade';
import type { Slide } from '../config';
import type { Texts } from '../i18n';
import { PauseIcon, PlayIcon } from './icons';

// Whoever asked the system for less motion gets slides that stay until moved by hand.
const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// The product's slides, over the configured pictures, in a fading carousel.
// The box holds the tallest slide: a product's taller slides are not cut off.
function slidesHeight(slides: Slide[]): number {
  const heights = slides.map((slide) => Number(slide.height)).filter((h) => Number.isFinite(h) && h > 0);
  return heights.length > 0 ? Math.max(...heights) : 250;
}

export function Slides({ slides, texts }: { slides: Slide[]; texts: Texts }) {
  const root = useRef<HTMLDivElement>(null);
  const carousel = useRef<Swiper | undefined>(undefined);
  const [paused, setPaused] = useState(reducedMotion);
  const pausedNow = useRef(paused);
  pausedNow.current = paused;
  // Only the first slide's picture is fetched and decoded for the first frame; the others come
  // with the carousel.
  const [allPictures, setAllPictures] = useState(false);
  useEffect(() => {
    const element = root.current;
    if (!element || slides.length === 0) return undefined;
    // The first slide is on screen without the carousel. The carousel's code loads and starts
    // after the first frame and the install's start, long before its first change at 3 s.
    let swiper: Swiper | undefined;
    let gone = false;
    const start = setTimeout(async () => {
      setAllPictures(true);
      // The pictures are in the markup before the carousel copies its slides.
      const { startCarousel } = await import('./carousel');
      if (!gone) swiper = startCarousel(element, slides.length, pausedNow.current);
      carousel.current = swiper;
    }, 0);
    return () => {
      gone = true;
      clearTimeout(start);
      swiper?.destroy(true, true);
      carousel.current = undefined;
    };
  }, [slides]);
  const toggle = () => {
    const next = !paused;
    setPaused(next);
    if (next) carousel.current?.autoplay.stop();
    else carousel.current?.autoplay.start();
  };
  return (
    <div class="swiper slides" ref={root} dir="ltr" style={{ height: `${slidesHeight(slides)}px` }}>
      <div class="swiper-wrapper">
        {slides.map((slide, index) => (
          <div
            class="swiper-slide slide"
            key={slide.name}
            style={{
              width: `${slide.width}px`,
              height: `${slide.height}px`,
              backgroundImage: index === 0 || allPictures ? `url(${JSON.stringify(`/swiper/${slide.image}`)})` : undefined,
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
      {slides.length > 1 && (
        <button
          type="button"
          class="slides-pause"
          id="slides-pause"
          aria-label={texts.t(paused ? 'Play slides' : 'Pause slides')}
          onClick={toggle}
        >
          {paused ? <PlayIcon /> : <PauseIcon />}
        </button>
      )}
    </div>
  );
}
