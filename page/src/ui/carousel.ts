// The carousel's code, loaded apart from the first screen (see Slides).
import Swiper from 'swiper';
import { Autoplay, EffectFade } from 'swiper/modules';

// Each slide stays 3 s, then the next fades in over it within 1.5 s, endlessly; touching or
// dragging does not stop the advance. A carousel started `paused` waits for start().
export function startCarousel(element: HTMLElement, slides: number, paused: boolean): Swiper {
  const swiper = new Swiper(element, {
    modules: [Autoplay, EffectFade],
    effect: 'fade',
    fadeEffect: { crossFade: false },
    loop: slides > 1,
    speed: 1500,
    autoplay: { delay: 3000, disableOnInteraction: false, pauseOnMouseEnter: false },
    allowTouchMove: true,
  });
  if (paused) swiper.autoplay.stop();
  return swiper;
}
