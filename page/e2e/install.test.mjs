// The installer screen in the real window, installing from a loopback release server, with the
// native side as it ships.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { launch, productName, requestClose, sleep, startReleaseServer, waitFor } from './harness.mjs';

const server = await startReleaseServer();
after(() => server.close());

const views = async (run, until) => {
  const seen = [];
  await waitFor(`the ${until} view`, async () => {
    const view = await run.view().catch(() => undefined);
    if (view && seen.at(-1) !== view) seen.push(view);
    return view === until;
  }, 60000);
  return seen;
};

test('a whole install: views in order, tracking, extra info, the app opened, the installer quits', async () => {
  server.requests.length = 0;
  const run = await launch({ server, env: { TRACE_URL: '' } });
  try {
    const seen = await views(run, 'success');
    assert.equal(seen[0], 'getInfo');
    assert.ok(seen.includes('install'), `views: ${seen}`);
    assert.deepEqual(seen.filter((v) => v !== 'download'), ['getInfo', 'install', 'success']);
    const status = await waitFor('the installer to quit', () => run.exitStatus(), 15000);
    assert.equal(status, '0');
    const data = join(run.home, '.local/share', productName);
    assert.ok(existsSync(join(data, 'componments.json')));
    assert.deepEqual(JSON.parse(readFileSync(join(data, 'app-extra-info.json'), 'utf8')), { channel: 'demo', installer: 'orbinet' });
    await waitFor('the app to run', () => existsSync(join(run.home, `${productName} is running.txt`)));
    // The compiled-in tracking addresses are the demo server's; this run sets none, so the only
    // tracking a test can see is through TRACE_URL (next test).
    assert.ok(run.logText().includes('[orbinet][INFO] frontend init\n'));
  } finally {
    await run.stop();
  }
});

test('tracking: each stage once, success last, through TRACE_URL', async () => {
  server.requests.length = 0;
  const run = await launch({ server, env: { TRACE_URL: `${server.origin}/trace/all` } });
  try {
    await views(run, 'success');
    await waitFor('the success tracking page', () => server.trackingHits().some((h) => h.includes('state=success')));
    const states = server.trackingHits().map((h) => new URL(h, 'http://x').searchParams.get('state'));
    assert.deepEqual(states, ['Parsing', 'Downloading', 'Installing', 'success']);
    assert.match(server.trackingHits().at(-1), /^\/trace\/all\?state=success&nocache=\d{13}$/);
  } finally {
    await run.stop();
  }
});

test('a failing install shows its message; Retry installs; one install_finished per attempt', async () => {
  server.faults.feedFailures = 4; // the feed and its fallback, each tried twice
  const run = await launch({ server });
  try {
    await views(run, 'error');
    const message = await run.text('#message');
    assert.match(message, /yml|yaml/i);
    assert.ok(!(await run.text('#message')).includes('<'), 'shown as text');
    const retry = await run.driver.switchTo().activeElement();
    assert.equal(await retry.getAttribute('id'), 'retry', 'Retry has the focus');
    await retry.sendKeys(Key.ENTER);
    const seen = await views(run, 'success');
    assert.equal(seen[0], 'getInfo');
    assert.equal(await run.text('#message'), '', 'the success panel shows no old message');
    await waitFor('the installer to quit', () => run.exitStatus(), 15000);
    const log = run.logText();
    assert.equal(log.match(/frontend init/g).length, 2);
  } finally {
    await run.stop();
  }
});

test('the close dialog: Continue leaves the download alone, Quit ends the installer', async () => {
  server.faults.dripBytesPerSecond = 400_000;
  const run = await launch({ server });
  try {
    await views(run, 'download');
    requestClose();
    await waitFor('the dialog', () => run.driver.executeScript('return !!document.querySelector("[role=dialog]")'));
    const focused = await run.driver.switchTo().activeElement();
    assert.equal(await focused.getAttribute('id'), 'continue', 'focus moves into the dialog');
    // Tab stays inside.
    for (let i = 0; i < 4; i++) await run.driver.actions().sendKeys(Key.TAB).perform();
    assert.ok(await run.driver.executeScript('return document.querySelector("[role=dialog]").contains(document.activeElement)'));
    await run.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the dialog to close', async () => !(await run.driver.executeScript('return !!document.querySelector("[role=dialog]")')));
    const before = await run.driver.executeScript('return document.querySelector("[role=progressbar]").getAttribute("aria-valuenow")');
    await sleep(1500);
    assert.equal(await run.view(), 'download');
    const later = await run.driver.executeScript('return document.querySelector("[role=progressbar]").getAttribute("aria-valuenow")');
    assert.ok(Number(later) > Number(before), `progress went on: ${before} → ${later}`);
    assert.match(await run.text('#download-speed'), /^\d+\.\d\d (KB|MB)\/s$/);

    requestClose();
    await waitFor('the dialog', () => run.driver.executeScript('return !!document.querySelector("[role=dialog]")'));
    await run.driver.findElement({ css: '#continue' }).click();
    assert.equal(await run.view(), 'download');

    requestClose();
    await waitFor('the dialog', () => run.driver.executeScript('return !!document.querySelector("[role=dialog]")'));
    await run.driver.findElement({ css: '#quit' }).click();
    assert.equal(await waitFor('the installer to quit', () => run.exitStatus(), 15000), '0');
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});

test('F5 and the context menu do nothing; German under LANG=de_DE.UTF-8', async () => {
  server.faults.dripBytesPerSecond = 200_000;
  const run = await launch({ server, env: { LANG: 'de_DE.UTF-8', LC_ALL: '', LANGUAGE: '' } });
  try {
    await views(run, 'download');
    assert.equal(await run.driver.executeScript('return document.documentElement.lang'), 'de');
    assert.equal(await run.text('#install-info'), 'Wird heruntergeladen ......');
    await run.driver.executeScript('window.__marker = 1');
    await run.driver.actions().sendKeys(Key.F5).perform();
    const menu = await run.driver.executeScript(`
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      return document.getElementById('main').dispatchEvent(e);`);
    assert.equal(menu, false, 'the context menu is cancelled');
    await sleep(500);
    assert.equal(await run.driver.executeScript('return window.__marker'), 1, 'not reloaded');
    requestClose();
    await waitFor('the dialog', () => run.driver.executeScript('return !!document.querySelector("[role=dialog]")'));
    assert.equal(await run.text('#quit'), 'Beenden');
    await run.driver.findElement({ css: '#quit' }).click();
    await waitFor('the installer to quit', () => run.exitStatus(), 15000);
  } finally {
    server.faults.dripBytesPerSecond = 0;
    await run.stop();
  }
});
