// Screenshots of every view of the real window, for people to look at: node e2e/screenshots.mjs
// OUT_DIR THEME. The install itself waits on a feed that never comes, and the page is put into
// each view through its own event entry, the one the native side uses.
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { launch, localeEnv, sleep, waitFor } from './harness.mjs';

const [outDir, theme] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });

// A feed server that never answers: the page stays where the events put it.
const stalled = http.createServer(() => {});
await new Promise((r) => stalled.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${stalled.address().port}`;
const server = { origin, feedUrl: `${origin}/latest-mac.yml` };

const languages = { en: 'en_US.UTF-8', de: 'de_DE.UTF-8', ar: 'ar_EG.UTF-8' };
const message =
  'Failed to parse yml: bad indentation of a mapping entry at line 3, column 5. Check the release feed and try again.';

for (const [language, locale] of Object.entries(languages)) {
  const run = await launch({ server, env: localeEnv(locale), args: ['--timeout-ms=120000'] });
  const { driver } = run;
  const shot = async (view) => {
    await sleep(150); // one frame and the throttle
    const file = join(outDir, `${theme}-${language}-${view}.png`);
    writeFileSync(file, await driver.takeScreenshot(), 'base64');
    console.log(file);
  };
  try {
    await waitFor('the getInfo view', async () => (await run.view()) === 'getInfo');
    await driver.executeScript('return document.fonts.ready.then(() => true)');
    await sleep(800);
    await shot('getInfo');
    await run.dispatch('install_state_changed', { state: 'Downloading', role: null, progress: 42.5, total_bytes: 96_000_000 });
    await sleep(1100); // the speed text appears after a second
    await shot('download');
    // The carousel paused from the keyboard: the button shows Play and keeps its focus ring.
    const pause = await driver.findElement({ css: '#slides-pause' });
    const playing = await pause.getAttribute('aria-label');
    await pause.sendKeys(Key.ENTER);
    await waitFor('the paused carousel', async () => (await pause.getAttribute('aria-label')) !== playing);
    await shot('paused');
    await pause.sendKeys(Key.ENTER);
    await run.requestClose();
    await shot('dialog');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await run.dispatch('install_state_changed', { state: 'Installing', role: 'node_modules', progress: 63, total_bytes: null });
    await sleep(200);
    await shot('install');
    await run.dispatch('install_finished', { error: true, message });
    await waitFor('the error view', async () => (await run.view()) === 'error');
    await shot('error');
    // The success view quits 300 ms later; hold the quit so the view can be photographed.
    await driver.executeScript(`
      const handler = window.webkit.messageHandlers.orbinet;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (m) => (m && m.cmd === 'quit_app' ? new Promise(() => {}) : post(m));`);
    await driver.findElement({ css: '#retry' }).click();
    await waitFor('the getInfo view', async () => (await run.view()) === 'getInfo');
    await run.dispatch('install_finished', { error: false, message: null });
    await waitFor('the success view', async () => (await run.view()) === 'success');
    await shot('success');
  } finally {
    await run.stop();
  }
}
stalled.close();
process.exit(0);
