// The real installer window under Xvfb, driven through WebKitWebDriver.
// Needs: ORBINET_INSTALLER (the binary), ORBINET_DIGEST_TOOL, ORBINET_CLOSE_REQUEST, a display
// (run under xvfb-run), WebKitWebDriver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { installer, launch, productName, sendCloseRequest, sleep, startReleaseServer, tempDir, waitFor, windowState } from './harness.mjs';

const screenshotDir = process.env.ORBINET_SCREENSHOT_DIR ?? tmpdir();
let run;
let driver;
let trackerServer;
let releaseServer;
const trackerHits = [];
// Long enough to tell from a quit without any delay.
const QUIT_DELAY_MS = 1500;
const logText = () => run.logText();

// Calls the bridge the way the page's own module does.
function call(cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.orbinet.postMessage({ kind: 'command', cmd: arguments[0], args: arguments[1] })
       .then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message ? e.message : e) }));`,
    cmd, args);
}

before(async () => {
  trackerServer = http.createServer((req, res) => {
    trackerHits.push(req.url);
    if (req.url.startsWith('/slow')) {
      // A page slower than the states that follow it.
      setTimeout(() => res.end('<!doctype html><title>slow tracker</title>'), 300);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    // A tracking page that tries to reach the installer's commands.
    res.end(`<!doctype html><title>tracker</title><script>
      try { window.webkit.messageHandlers.orbinet.postMessage({kind:'command',cmd:'log',args:{message:'FROM-TRACKER'}}); } catch (e) {}
      try { window.__orbinet_dispatch('x', null); } catch (e) {}
    </script>`);
  });
  await new Promise((r) => trackerServer.listen(0, '127.0.0.1', r));
  // The page installs at once; here every feed is broken, so it settles on the error view and
  // these tests talk to the bridge undisturbed.
  releaseServer = await startReleaseServer();
  releaseServer.faults.feedFailures = 1000;
  run = await launch({ server: releaseServer, args: ['--timeout-ms=60000', `--quit-delay-ms=${QUIT_DELAY_MS}`] });
  driver = run.driver;
});

after(async () => {
  await run?.stop();
  trackerServer?.close();
  await releaseServer?.close();
});

test('the page loads from the compiled-in files and its log call lands in the log file', async () => {
  assert.match(await driver.getCurrentUrl(), /^orbinet:\/\/app\/index\.html$/);
  const log = await waitFor('the page log line', () => logText().match(/^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[orbinet\]\[INFO\] frontend init$/m));
  assert.ok(log);
  assert.match(logText(), /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[orbinet\]\[DEBUG\] start /); // --debug from the first line
  // The page's own start-up calls (log, listen, close interception, init, install) all answered.
  assert.equal(await waitFor('the error view', async () => (await run.view()) === 'error' && 'error'), 'error');
  const shot = await driver.takeScreenshot();
  writeFileSync(join(screenshotDir, 'installer-window.png'), shot, 'base64');
});

test('hostile events: markup stays text, a long message scrolls inside its panel, a flood is survived', async () => {
  // Each Retry listens again; the broken feed is held back so that only these events arrive.
  releaseServer.faults.feedDelayMs = 20000;
  // Waits until the attempt has reached `line` in the log. The first Retry starts an install
  // whose own Parsing event must be out of the way, or it is the newest event; that install
  // then waits on the feed, so the second Retry's install is answered at once (one at a time).
  const count = (line) => logText().split(line).length;
  const retry = async (line) => {
    const before = count(line);
    await driver.findElement({ css: '#retry' }).click();
    await waitFor(`the new attempt to reach "${line}"`, () => count(line) > before);
    await sleep(200);
  };
  try {
    await retry('start get feed info from');
    await driver.executeScript(`
      for (let i = 0; i < 1000; i++)
        window.__orbinet_dispatch('install_state_changed', { state: 'Downloading', role: null, progress: i / 5, total_bytes: 1e6 });`);
    // The first event at once, the newest when the throttle's period ends.
    await waitFor('the newest event', async () => (await run.progress()) === '100');
    await run.dispatch('install_finished', { error: true, message: '<img src=x onerror="window.__owned=1"><b>bold</b>' });
    await waitFor('the error view', async () => (await run.view()) === 'error');
    assert.equal(await run.text('#message'), '<img src=x onerror="window.__owned=1"><b>bold</b>');
    assert.equal(await driver.executeScript('return document.querySelector("#message").children.length'), 0);
    assert.equal(await driver.executeScript('return window.__owned ?? null'), null);

    await retry('start init installer app');
    await run.dispatch('install_finished', { error: true, message: 'long '.repeat(2000) });
    await waitFor('the error view', async () => (await run.view()) === 'error');
    const box = await driver.executeScript(`
      const r = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
      const m = document.querySelector('#message');
      return { panel: r('.panel'), message: r('#message'), retry: r('#retry'),
               scrolls: m.scrollHeight > m.clientHeight, height: innerHeight };`);
    assert.ok(box.scrolls, 'the message scrolls');
    assert.ok(box.message.bottom <= box.panel.bottom && box.message.right <= box.panel.right, 'inside the panel');
    assert.ok(box.retry.bottom <= box.height && box.retry.top >= box.panel.bottom, 'Retry stays in view');
  } finally {
    releaseServer.faults.feedDelayMs = 0;
  }
});

test('init answers the init document; unknown commands are rejected', async () => {
  assert.deepEqual(await call('init'), { ok: '{"env":{"traceURL":""}}' });
  assert.deepEqual(await call('Init'), { error: 'command Init not found' });
  assert.deepEqual(await call('log', { message: 42 }), {
    error: 'invalid args `message` for command `log`: invalid type: number, expected a string',
  });
});

test('two windows: main is shown, the tracking window exists but never is', async () => {
  assert.equal(windowState(`${productName} Installer`), 'IsViewable');
  assert.equal(windowState('TRACER_WINDOW'), 'IsUnMapped');
  // The main window carries the product's icon (X11 takes the small one; the 256 px one is
  // too large for the property).
  const icon = execFileSync('xprop', ['-name', `${productName} Installer`, '_NET_WM_ICON'], { encoding: 'utf8' });
  assert.match(icon, /Icon \(48 x 48\)/);
});

test("the user's close request opens the page's dialog and the window stays open", async () => {
  await run.requestClose();
  assert.equal(windowState(`${productName} Installer`), 'IsViewable');
  // A click outside the dialog closes it.
  await driver.executeScript('document.querySelector(".mask").click()');
  assert.equal(await run.dialogOpen(), false);
});

test('hostile arguments are answered or rejected, never fatal', async () => {
  const hostile = '</script>\u2028"\'\\' + 'x'.repeat(1_000_000);
  assert.deepEqual(await call('log', { message: hostile, extra: { deep: [1, 2, 3] } }), { ok: null });
  assert.deepEqual(await call('log', { message: ['not', 'text'] }), {
    error: 'invalid args `message` for command `log`: invalid type: array, expected a string',
  });
  assert.deepEqual(await call('install', { name: 'x' }), {
    error: 'invalid args `appId` for command `install`: command install missing required key appId',
  });
  assert.deepEqual(await call('init'), { ok: '{"env":{"traceURL":""}}' }); // still answering
});

test('a second launch hands its arguments to the running installer and exits', async () => {
  // The same product data folder, which is what makes it the same installer, but a HOME of its
  // own: a launch sets up its log before it looks for a running installer, and would replace
  // the running one's log file once that is over 40,000 bytes.
  const otherHome = tempDir('orbinet-e2e-second-');
  const second = spawn(installer, ['--feed-url', 'https://x.test/"q"/'], {
    env: { ...process.env, HOME: otherHome, XDG_DATA_HOME: join(run.home, '.local/share'), DISPLAY: '' },
    cwd: run.home,
  });
  const code = await new Promise((resolve) => second.on('exit', resolve));
  assert.equal(code, 0);
  const line = `${productName} Installer, ["${installer}", "--feed-url", "https://x.test/\\"q\\"/"], ${run.home}\n`;
  await waitFor('the hook line', () => run.stdout().includes(line));
});

test('a page in the tracking window cannot run commands', async () => {
  const { port } = trackerServer.address();
  const url = `http://127.0.0.1:${port}/track?state=Parsing&q='"\\x`;
  assert.deepEqual(await call('post_state_to_tracer', { url }), { ok: null });
  await waitFor('the tracking page to load', () => trackerHits.length > 0);
  assert.equal(trackerHits[0], '/track?state=Parsing&q=%27%22\\x'); // quotes escaped, the backslash kept
  await sleep(1000);
  assert.ok(logText().includes(`[orbinet][INFO] postStateToTracker ${url}\n`));
  assert.ok(!logText().includes('FROM-TRACKER'));
});

test('tracking states asked within milliseconds each load once, in order', async () => {
  const { port } = trackerServer.address();
  const states = ['Parsing', 'Downloading', 'Installing', 'success'];
  const before = trackerHits.length;
  await driver.executeScript(
    `for (const url of arguments[0])
       window.webkit.messageHandlers.orbinet.postMessage({ kind: 'command', cmd: 'post_state_to_tracer', args: { url } });`,
    states.map((state) => `http://127.0.0.1:${port}/slow?state=${state}`));
  await waitFor('every tracking page', () => trackerHits.length - before >= states.length);
  await sleep(500);
  assert.deepEqual(trackerHits.slice(before), states.map((state) => `/slow?state=${state}`));
});

test('window messages of the wrong shape are refused with a text; the window lives on', async () => {
  const post = (message) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.orbinet.postMessage(arguments[0])
         .then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message ? e.message : e) }));`,
      message);
  assert.deepEqual(await post({ kind: 1, op: 'close' }), { error: 'malformed message' });
  for (const message of [
    { kind: 'window', op: 'set_size', width: 'x', height: 300 },
    { kind: 'window', op: 'set_size', width: 500 },
    { kind: 'window', op: 'intercept_close', enabled: 'yes' },
    { kind: 'window', op: 7 },
    { kind: 'window' },
  ]) {
    assert.deepEqual(await post(message), { error: 'malformed window message' }, JSON.stringify(message));
  }
  assert.deepEqual(await call('init'), { ok: '{"env":{"traceURL":""}}' });
  assert.equal(windowState(`${productName} Installer`), 'IsViewable');
});

test('quit_app ends the process with status 0 after the delay', async () => {
  const asked = Date.now();
  void call('quit_app').catch(() => {});
  const status = await waitFor('the exit status', () => run.exitStatus());
  assert.equal(status, '0');
  assert.ok(Date.now() - asked >= QUIT_DELAY_MS, `quit after ${Date.now() - asked} ms`);
  assert.ok(logText().includes('[orbinet][INFO] quit app\n'));
});

test('a window closed before the page takes over its close requests ends the process', async () => {
  await run.stop();
  run = await launch({ server: releaseServer, args: ['--timeout-ms=60000'] });
  // The page takes the close requests over at its start, and says so: only then is turning that
  // off sure to last.
  await waitFor('the page to take the close requests', () =>
    run.driver.executeScript('return document.documentElement.dataset.closeRequests === "page"'));
  await run.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.orbinet.postMessage({ kind: 'window', op: 'intercept_close', enabled: false }).then(done, done);`);
  sendCloseRequest();
  const status = await waitFor('the exit status', () => run.exitStatus());
  assert.equal(status, '0');
});
