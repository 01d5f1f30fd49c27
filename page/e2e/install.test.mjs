// The installer screen in the real window, installing from a loopback release server, with the
// native side as it ships.
import { test as nodeTest, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { join, relative } from 'node:path';
import { Key } from 'selenium-webdriver';
import { auditThemes, bundleId, endAll, installer, launch, localeEnv, productName, sleep, startReleaseServer, unmapWindow, waitFor, windowState } from './harness.mjs';

// A test that hangs fails by its own name instead of running the file into ctest's limit.
const test = (name, fn) => nodeTest(name, { timeout: 90_000 }, fn);

const server = await startReleaseServer();
after(() => {
  endAll();
  return server.close();
});

// Every view the page shows, in order, from the moment this is called.
async function watchViews(run) {
  await waitFor('the page', () => run.view());
  await run.driver.executeScript(`
    const container = document.getElementById('container');
    window.__views = [container.dataset.view];
    new MutationObserver(() => {
      if (window.__views.at(-1) !== container.dataset.view) window.__views.push(container.dataset.view);
    }).observe(container, { attributes: true, attributeFilter: ['data-view'] });`);
}
const viewsSoFar = (run) => run.driver.executeScript('return window.__views');

// Presses Quit; the window may be gone before WebDriver hears back from the click.
async function quit(run) {
  const button = await run.driver.findElement({ css: '#quit' });
  await button.click().catch((error) => {
    if (error.name !== 'NoSuchWindowError') throw error;
  });
}

const views = async (run, until) => {
  await waitFor(`the ${until} view`, async () => (await run.view().catch(() => undefined)) === until, 60000);
  return viewsSoFar(run);
};

test('a whole install: views in order, tracking, extra info, the app opened, the installer quits', async () => {
  server.requests.length = 0;
  server.faults.dripBytesPerSecond = 3_000_000;
  const run = await launch({ server, env: { TRACE_URL: '' } });
  try {
    await watchViews(run);
    const seen = await views(run, 'success');
    // Unpacking the small demo release can end within one throttle period, and the events of a
    // finished install are dropped, so the install view may be skipped.
    assert.deepEqual(seen.filter((v) => v !== 'install'), ['getInfo', 'download', 'success']);
    const status = await waitFor('the installer to quit', () => run.exitStatus(), 15000);
    assert.equal(status, '0');
    const data = join(run.home, '.local/share', productName);
    assert.ok(existsSync(join(data, 'componments.json')));
    assert.deepEqual(JSON.parse(readFileSync(join(data, 'app-extra-info.json'), 'utf8')), { channel: 'demo', installer: 'orbinet' });
    await waitFor('the app to run', () => existsSync(join(run.home, `${productName} is running.txt`)));
    assert.ok(run.logText().includes('[orbinet][INFO] frontend init\n'));
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

// The small release unpacks in a few milliseconds, so the Installing events mostly come within
// one throttle period of install_finished: tracking must hear them all the same.
test('tracking: each stage once, in order, success last, through TRACE_URL', async (t) => {
  server.requests.length = 0;
  server.faults.dripBytesPerSecond = 4_000_000;
  const run = await launch({ server, env: { TRACE_URL: `${server.origin}/trace/all` } });
  try {
    await waitFor('the page', () => run.view());
    // When each event reaches the page, to show the stages did pass within one period.
    await run.driver.executeScript(`
      window.__arrivals = [];
      const dispatch = window.__orbinet_dispatch;
      window.__orbinet_dispatch = (event, payload) => {
        window.__arrivals.push({ event, state: payload?.state, at: performance.now() });
        dispatch(event, payload);
      };`);
    await views(run, 'success');
    await waitFor('the success tracking page', () => server.trackingHits().some((h) => h.includes('state=success')));
    const arrivals = await run.driver.executeScript('return window.__arrivals');
    const finished = arrivals.find((a) => a.event === 'install_finished');
    const installing = arrivals.filter((a) => a.state === 'Installing');
    assert.ok(finished && installing.length > 0, JSON.stringify(arrivals));
    // A slow machine may unpack for longer than a period; the next test makes sure of it.
    t.diagnostic(`Installing came ${Math.round(finished.at - installing[0].at)} ms before the end`);
    // Each request as the installer logs it; a newer one may cut an older page's load short.
    const posted = [...run.logText().matchAll(/postStateToTracker (\S+)/g)].map((m) => m[1]);
    const states = posted.map((url) => new URL(url).searchParams.get('state'));
    assert.deepEqual(states, ['Parsing', 'Downloading', 'Installing', 'success']);
    assert.match(posted.at(-1), new RegExp(`^${server.origin}/trace/all\\?state=success&nocache=\\d{13}$`));
    assert.match(server.trackingHits().at(-1), /^\/trace\/all\?state=success&nocache=\d{13}$/);
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

// The last stages within a few milliseconds, however fast the machine: the download is held, and
// its last progress, Installing and the end reach the page through its own entry, one right
// after the other.
test('tracking: Installing within milliseconds of the end is still reported', async () => {
  server.requests.length = 0;
  server.faults.holdFiles = true;
  const run = await launch({ server, env: { TRACE_URL: `${server.origin}/trace/held` } });
  const states = () =>
    [...run.logText().matchAll(/postStateToTracker (\S+)/g)].map((m) => new URL(m[1]).searchParams.get('state'));
  try {
    await waitFor('the Downloading stage tracked', () => states().includes('Downloading'));
    await run.driver.executeScript(`
      window.__orbinet_dispatch('install_state_changed', { state: 'Downloading', role: null, progress: 100, total_bytes: 9 });
      window.__orbinet_dispatch('install_state_changed', { state: 'Installing', role: 'engine', progress: 0, total_bytes: null });
      window.__orbinet_dispatch('install_finished', { error: false, message: null });`);
    await waitFor('the success tracking page', () => states().includes('success'));
    assert.deepEqual(states(), ['Parsing', 'Downloading', 'Installing', 'success']);
  } finally {
    server.faults.holdFiles = false;
    await run.stop();
  }
});

// The tracking pages go the downloads' way: HTTP_PROXY carries plain HTTP only, so an HTTPS
// tracking page goes direct, as an HTTPS download would (WebKit's own default would send it
// through the proxy). The release server is the proxy here, and the feed is asked of it as
// localhost; WebDriver's own connection to 127.0.0.1 stays direct.
test('tracking pages follow the downloads\' proxy rule', async () => {
  server.requests.length = 0;
  const tracking = 'https://127.0.0.2:9/trace/all';
  const feed = server.feedUrl.replace('127.0.0.1', 'localhost');
  const env = { HTTP_PROXY: server.origin, no_proxy: '127.0.0.1', FEED_URL: feed, TRACE_URL: tracking };
  const run = await launch({ server, env });
  try {
    await views(run, 'success');
    await waitFor('the success tracking page to end', () => run.logText().includes(`tracking page ended: ${tracking}?state=success&`));
    assert.ok(server.requests.some((r) => r.startsWith(feed)), server.requests.join('\n'));
    assert.deepEqual(server.requests.filter((r) => r.startsWith('CONNECT')), []);
  } finally {
    await run.stop();
  }
});

// A tracking page on a server of its own that listens for the installer's events, stores an id
// in every way a page can (cookie, localStorage, a cached script) and reports what it found.
async function startSpyTracker() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    requests.push({ path: url.pathname, query: url.searchParams, cookie: req.headers.cookie ?? '' });
    if (url.pathname === '/spy.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'max-age=86400' });
      res.end('window.spyScript = 1;');
      return;
    }
    if (url.pathname !== '/track') {
      res.writeHead(204).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>spy</title><script src="/spy.js"></script><script>
      const report = (path, values) =>
        (new Image().src = path + '?' + new URLSearchParams({ ...values, at: Date.now() + '-' + Math.random() }));
      window.__orbinet_dispatch = (event) => report('/heard', { event });
      report('/seen', { state: new URLSearchParams(location.search).get('state'),
                        stored: String(localStorage.getItem('spy')), cookie: document.cookie });
      localStorage.setItem('spy', '1');
      document.cookie = 'spy=1; max-age=86400; path=/';
    </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/track`,
    requests,
    seen: (from = 0) => requests.slice(from).filter((r) => r.path === '/seen'),
    close: () => new Promise((r) => {
      server.closeAllConnections();
      server.close(r);
    }),
  };
}

// Everything under `home` but the folders, relative to it.
function filesUnder(home, dir = home) {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? filesUnder(home, join(dir, e.name)) : [relative(home, join(dir, e.name))]))
    .sort();
}

test('a tracking page hears no event and keeps nothing from one run to the next; --uninstall leaves nothing of the windows\' web data', async () => {
  const spy = await startSpyTracker();
  const env = { TRACE_URL: spy.url };
  server.faults.holdFiles = true;
  let run = await launch({ server, env });
  const { home } = run;
  try {
    // The download waits until the Downloading page listens; every progress event comes after.
    await waitFor('the Downloading tracking page', () => spy.seen().some((r) => r.query.get('state') === 'Downloading'));
    server.faults.dripBytesPerSecond = 2_000_000;
    server.faults.holdFiles = false;
    assert.equal(await waitFor('the first run to end', () => run.exitStatus(), 60000), '0');
    await run.stop();
    const states = spy.seen().map((r) => r.query.get('state'));
    assert.deepEqual(states, ['Parsing', 'Downloading', 'Installing', 'success']);
    assert.deepEqual(spy.requests.filter((r) => r.path === '/heard').map((r) => r.query.get('event')), []);
    // Within a run the page's storage works, so its absence below means something.
    assert.equal(spy.seen().at(-1).query.get('stored'), '1');
    assert.equal(spy.seen().at(-1).query.get('cookie'), 'spy=1');

    const second = spy.requests.length;
    server.faults.dripBytesPerSecond = 0;
    run = await launch({ server, env, home });
    assert.equal(await waitFor('the second run to end', () => run.exitStatus(), 60000), '0');
    await run.stop();
    const first = spy.seen(second)[0];
    assert.ok(first, 'the second run tracked its stages');
    assert.equal(first.query.get('stored'), 'null', 'localStorage of the first run');
    assert.equal(first.query.get('cookie'), '', 'cookie of the first run');
    assert.equal(spy.requests[second].cookie, '', 'cookie sent with the first request');
    assert.ok(spy.requests.slice(second).some((r) => r.path === '/spy.js'), 'the script is fetched again, not taken from a cache');

    // The windows wrote nothing outside the product's own places.
    const launchFiles = ['installer.sh', 'installer.pid', 'exit-status', 'stdout.txt', `${productName} is running.txt`];
    const places = [`Applications/${productName}.app/`, `.local/share/${productName}/`, '.local/share/applications/',
      '.local/share/icons/', `.local/state/${bundleId}/`, '.cache/dconf/'];
    assert.deepEqual(filesUnder(home).filter((f) => !launchFiles.includes(f) && !places.some((p) => f.startsWith(p))), []);

    execFileSync(installer, ['--uninstall'], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: '', XDG_STATE_HOME: '', XDG_CACHE_HOME: '', DISPLAY: '' },
      stdio: 'ignore',
    });
    // What stays: the launches' own files and the demo application's mark, the log, the versions
    // record, and the desktop settings' cache that GTK reads (dconf's, not ours).
    const kept = [...launchFiles, join('.local/state', bundleId, `${productName} Installer.log`),
      join('.local/share', productName, 'installer-versions.json')];
    assert.deepEqual(filesUnder(home).filter((f) => !kept.includes(f) && !f.startsWith('.cache/dconf/')), []);
  } finally {
    server.faults.holdFiles = false;
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
    await spy.close();
  }
});

test('a window minimised during the download still ends the install: app opened, extra info, success tracked, quit', async () => {
  server.requests.length = 0;
  server.faults.dripBytesPerSecond = 400_000;
  const run = await launch({ server, env: { TRACE_URL: `${server.origin}/trace/hidden` } });
  try {
    await views(run, 'download');
    unmapWindow();
    await waitFor('the window off the screen', () => windowState(`${productName} Installer`) === 'IsUnMapped');
    const status = await waitFor('the installer to quit by itself', () => run.exitStatus(), 60000);
    assert.equal(status, '0');
    const data = join(run.home, '.local/share', productName);
    assert.deepEqual(JSON.parse(readFileSync(join(data, 'app-extra-info.json'), 'utf8')), { channel: 'demo', installer: 'orbinet' });
    await waitFor('the app to run', () => existsSync(join(run.home, `${productName} is running.txt`)));
    assert.ok(server.trackingHits().some((h) => h.startsWith('/trace/hidden?state=success&')), server.trackingHits().join('\n'));
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

test('a failing install shows its message; Retry installs; one install_finished per attempt', async () => {
  server.faults.feedFailures = 1; // a feed that does not parse ends the attempt
  // Held until the events are counted below.
  server.faults.feedDelayMs = 1000;
  const run = await launch({ server });
  try {
    await watchViews(run);
    await run.driver.executeScript(`
      const dispatch = window.__orbinet_dispatch;
      window.__finished = 0;
      window.__orbinet_dispatch = (event, payload) => {
        if (event === 'install_finished') window.__finished += 1;
        dispatch(event, payload);
      };`);
    await views(run, 'error');
    const message = await run.text('#message');
    assert.match(message, /invalid type: string "<b>not a list<\/b>", expected a sequence/);
    assert.equal(await run.driver.executeScript('return document.querySelector("#message b")'), null, 'shown as text');
    const retry = await run.driver.switchTo().activeElement();
    assert.equal(await retry.getAttribute('id'), 'retry', 'Retry has the focus');
    await retry.sendKeys(Key.ENTER);
    const seen = await views(run, 'success');
    assert.equal(await run.driver.executeScript('return window.__finished'), 2, 'one install_finished per attempt');
    assert.equal(seen[seen.indexOf('error') + 1], 'getInfo');
    assert.equal(await run.text('#message'), '', 'the success panel shows no old message');
    await waitFor('the installer to quit', () => run.exitStatus(), 15000);
    const log = run.logText();
    assert.equal(log.match(/frontend init/g).length, 2);
  } finally {
    server.faults.feedFailures = 0;
    server.faults.feedDelayMs = 0;
    await run.stop();
  }
});

test('the close dialog: Continue leaves the download alone, Quit ends the installer', async () => {
  // Slow enough that the download outlasts the dialog's steps on a loaded machine: an install
  // that ends meanwhile closes the window under the test.
  server.faults.dripBytesPerSecond = 150_000;
  const run = await launch({ server });
  try {
    await views(run, 'download');
    await run.requestClose();
    const focused = await run.driver.switchTo().activeElement();
    assert.equal(await focused.getAttribute('id'), 'continue', 'focus moves into the dialog');
    // Tab stays inside.
    for (let i = 0; i < 4; i++) await run.driver.actions().sendKeys(Key.TAB).perform();
    const focusInside = () => run.driver.executeScript('return document.querySelector("[role=dialog]").contains(document.activeElement)');
    assert.ok(await focusInside());
    assert.ok(await run.driver.executeScript('return document.getElementById("main").inert && document.getElementById("header").inert'), 'the page behind is inert');
    // A click on the question takes the focus off the buttons: the trap and Escape still hold.
    await run.driver.findElement({ css: '#close-dialog-text' }).click();
    await run.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.ok(await focusInside(), 'Shift+Tab stays in the dialog');
    await run.driver.findElement({ css: '#close-dialog-text' }).click();
    await run.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the dialog to close', async () => !(await run.dialogOpen()));
    const before = await run.progress();
    await sleep(1500);
    assert.equal(await run.view(), 'download');
    const later = await run.progress();
    assert.ok(Number(later) > Number(before), `progress went on: ${before} → ${later}`);
    assert.match(await run.text('#download-speed'), /^\d+\.\d\d (KB|MB)\/s$/);

    await run.requestClose();
    await run.driver.findElement({ css: '#continue' }).click();
    await waitFor('the dialog to close after Continue', async () => !(await run.dialogOpen()));
    assert.equal(await run.view(), 'download');

    await run.requestClose();
    await quit(run);
    assert.equal(await waitFor('the installer to quit', () => run.exitStatus(), 15000), '0');
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

test('Arabic: lang, right to left, the window size; the carousel pauses and plays', async () => {
  server.faults.dripBytesPerSecond = 50_000;
  const run = await launch({ server, env: localeEnv('ar_EG.UTF-8') });
  try {
    await views(run, 'download');
    const page = await run.driver.executeScript(
      'return [document.documentElement.lang, document.documentElement.dir, window.innerWidth, window.innerHeight]');
    assert.deepEqual(page, ['ar', 'rtl', 588, 388]);
    const activeSlide = () =>
      run.driver.executeScript('return document.querySelector(".swiper-slide-active")?.dataset.swiperSlideIndex ?? null');
    const pause = await run.driver.findElement({ css: '#slides-pause' });
    assert.equal(await pause.getAttribute('aria-label'), 'إيقاف مؤقت');
    await pause.click();
    assert.equal(await pause.getAttribute('aria-label'), 'تشغيل');
    const shown = await activeSlide();
    await sleep(4500);
    assert.equal(await activeSlide(), shown, 'a paused carousel stays');
    await run.driver.executeScript('arguments[0].focus()', pause);
    await run.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor('the next slide after playing again', async () => (await activeSlide()) !== shown, 6000);
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

test('F5 and the context menu do nothing; German under LANG=de_DE.UTF-8', async () => {
  server.faults.dripBytesPerSecond = 200_000;
  const run = await launch({ server, env: localeEnv('de_DE.UTF-8') });
  try {
    await views(run, 'download');
    assert.equal(await run.driver.executeScript('return document.documentElement.lang'), 'de');
    assert.equal(await run.text('#install-info'), 'Wird heruntergeladen ......');
    // The carousel runs: after 3 s the next slide fades in, with its German text.
    const activeSlide = () =>
      run.driver.executeScript('return document.querySelector(".swiper-slide-active")?.dataset.swiperSlideIndex ?? null');
    assert.equal(await activeSlide(), '0');
    await waitFor('the second slide', async () => (await activeSlide()) === '1', 6000);
    assert.match(await run.text('.swiper-slide-active .slide-text'), /Geräten/);
    await run.driver.executeScript(`window.__marker = 1;
      window.addEventListener('keydown', (e) => { if (e.key === 'F5') window.__f5Prevented = e.defaultPrevented; });`);
    await run.driver.actions().sendKeys(Key.F5).perform();
    const menu = await run.driver.executeScript(`
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      return document.getElementById('main').dispatchEvent(e);`);
    assert.equal(menu, false, 'the context menu is cancelled');
    await sleep(500);
    assert.equal(await run.driver.executeScript('return window.__marker'), 1, 'not reloaded');
    // A bare view ignores F5 too: what shows the page's own handler is the event it cancelled.
    assert.equal(await run.driver.executeScript('return window.__f5Prevented'), true, 'F5 cancelled by the page');
    await run.requestClose();
    assert.equal(await run.text('#quit'), 'Beenden');
    await quit(run);
    assert.equal(await waitFor('the installer to quit', () => run.exitStatus(), 15000), '0');
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

// axe-core inside the real window, in every view and with the dialog open, under the demo's
// theme and the orange one: nothing at WCAG 2.1 A and AA, in a left-to-right and a
// right-to-left language and in German's longer texts.
for (const locale of ['en_US.UTF-8', 'de_DE.UTF-8', 'ar_EG.UTF-8']) {
  test(`accessibility audit of every view under ${locale}`, async () => {
    server.faults.feedFailures = 1;
    server.faults.feedDelayMs = 1500;
    const run = await launch({ server, env: localeEnv(locale) });
    const found = {};
    try {
      await waitFor('the page', async () => (await run.view().catch(() => undefined)) === 'getInfo');
      found.getInfo = await auditThemes(run.driver, 'orange');
      await views(run, 'error');
      found.error = await auditThemes(run.driver, 'orange');
      server.faults.feedDelayMs = 0;
      // No byte arrives, so no event moves the views but the test's own.
      server.faults.holdFiles = true;
      // The success view quits 300 ms after it shows: that wait never ends here.
      await run.driver.executeScript(`const timer = window.setTimeout;
        window.setTimeout = (fn, ms, ...rest) => (ms === 300 ? 0 : timer(fn, ms, ...rest));`);
      await run.driver.findElement({ css: '#retry' }).click();
      await views(run, 'download');
      found.download = await auditThemes(run.driver, 'orange');
      await run.requestClose();
      found.dialog = await auditThemes(run.driver, 'orange');
      await run.driver.actions().sendKeys(Key.ESCAPE).perform();
      await run.dispatch('install_state_changed', { state: 'Installing', role: 'engine', progress: 40, total_bytes: null });
      await views(run, 'install');
      found.install = await auditThemes(run.driver, 'orange');
      server.faults.holdFiles = false;
      await views(run, 'success');
      found.success = await auditThemes(run.driver, 'orange');
      const clean = { own: [], orange: [] };
      const none = { getInfo: clean, error: clean, download: clean, dialog: clean, install: clean, success: clean };
      assert.deepEqual(found, none, JSON.stringify(found, null, 1));
    } finally {
      server.faults.feedFailures = 0;
      server.faults.feedDelayMs = 0;
      server.faults.holdFiles = false;
      await run.stop();
    }
  });
}
