// Start of the page: theme, language, window, then the first attempt once the screen is painted.
import { render } from 'preact';
import { invoke, listen, nativeBridgeAvailable, onCloseRequested, setSize } from './bridge';
import { appInfo, appResource, lookup, lookupText } from './config';
import { chooseLanguage, createTexts, fallbackChain, isRightToLeft, loadCatalogue, mergeSlideTexts, shownLanguage } from './i18n';
import { Installer } from './installer';
import { applyTheme, themeName } from './theme';
import { createTracker } from './tracking';
import { App } from './ui/App';
import './style.css';

const root = document.documentElement;
const theme = themeName(appResource.theme);
applyTheme(root, theme);

if (nativeBridgeAvailable()) {
  await start();
} else {
  // Opened outside the installer (a plain browser, say): say so rather than stay blank.
  const note = document.createElement('p');
  note.className = 'no-bridge';
  note.textContent = "This is the installer's screen: it works only inside the installer's own window.";
  document.getElementById('app')?.append(note);
}

async function start(): Promise<void> {
  // The user's close requests are the page's from its very first moment: one that came before
  // the installer exists opens the dialog as soon as it does.
  let onClose: (() => void) | undefined;
  let closeAsked = false;
  onCloseRequested((request) => {
    request.preventDefault();
    if (onClose) onClose();
    else closeAsked = true;
  })
    .then(() => (root.dataset.closeRequests = 'page'))
    .catch((error) => console.error('close interception failed', error));

  const size = appResource.window;
  if (size && Number.isFinite(size.width) && Number.isFinite(size.height)) {
    setSize(size.width, size.height - 50).catch((error) => console.error('set size failed', error));
  }

  const language = chooseLanguage(navigator.language);
  const catalogue = mergeSlideTexts(await loadCatalogue(fallbackChain(language)), appResource.locale);
  const texts = createTexts(catalogue, language, lookupText(appInfo, 'name'));
  // Named after the texts shown: a voice or hyphenation for zh-HK on English text would be wrong.
  const shown = shownLanguage(catalogue, language);
  root.lang = shown.replace('_', '-');
  root.dir = isRightToLeft(shown) ? 'rtl' : 'ltr';
  document.title = texts.t('%{app} Installer');

  // Resolves once the screen has had its chance to show the latest state. A hidden or minimised
  // window runs no animation frames, so the frame is not waited for longer than a moment: the
  // install must end, and the installer quit, whether anyone looks or not.
  const FRAME_WAIT_MS = 100;
  const afterRender = () =>
    new Promise<void>((resolve) => {
      requestAnimationFrame(() => setTimeout(resolve, 0));
      setTimeout(resolve, FRAME_WAIT_MS);
    });

  let traceOverride = '';
  const installer = new Installer({
    native: { invoke, listen },
    texts,
    info: appInfo,
    tracker: createTracker({
      trace: () => lookup(appInfo, 'trace'),
      override: () => traceOverride,
      post: (url) => invoke('post_state_to_tracer', { url }),
    }),
    setTraceOverride: (url) => (traceOverride = url),
    afterRender,
  });

  onClose = () => installer.openDialog();
  if (closeAsked) installer.openDialog();
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  document.addEventListener('keydown', (event) => {
    if (event.key === 'F5') event.preventDefault();
  });

  render(
    <App installer={installer} texts={texts} slides={Array.isArray(appResource.swiper) ? appResource.swiper : []} theme={theme} />,
    document.getElementById('app')!,
  );
  // The install starts once the first screen is on the display, or at once in a hidden window.
  void afterRender().then(() => installer.attempt());
}
