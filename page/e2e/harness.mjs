// Shared pieces of the window tests: a release server on 127.0.0.1 with faults to order, and the
// real installer started through WebKitWebDriver under the Xvfb display the test runs in.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, normalize } from 'node:path';
import { Builder } from 'selenium-webdriver';

export const installer = process.env.ORBINET_INSTALLER;
export const productName = execFileSync('node', [new URL('../scripts/product-value.mjs', import.meta.url).pathname, 'name'], { encoding: 'utf8' }).trim();
const appId = execFileSync('node', [new URL('../scripts/product-value.mjs', import.meta.url).pathname, 'appId'], { encoding: 'utf8' }).trim();
export const bundleId = `${appId}.installer`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A folder of this test process under the temporary directory, removed when the process ends:
// each installer's HOME holds an installed application.
const madeDirs = [];
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}
process.on('exit', () => {
  for (const dir of madeDirs) rmSync(dir, { recursive: true, force: true });
});

// The demo release (real 7z archives and their feed), made once per test process.
let releaseDir;
export function demoRelease() {
  if (releaseDir) return releaseDir;
  releaseDir = join(tempDir('orbinet-e2e-release-'), 'release');
  const script = new URL('../../tools/demo-server/make-release.sh', import.meta.url).pathname;
  execFileSync(script, [releaseDir, process.env.ORBINET_DIGEST_TOOL], { stdio: ['ignore', 'ignore', 'inherit'] });
  return releaseDir;
}

// Serves the release with byte ranges. `faults` is read on every request:
//   feedFailures: answer the next N feed requests with a broken feed
//   feedDelayMs: hold every feed answer this long
//   dripBytesPerSecond: send component bodies this slowly
//   holdFiles: answer no file request until it is false again
// Tracking page loads (/trace/...) and every request are recorded. It also stands in for a
// forward proxy: what comes through it arrives in absolute form, and a tunnel request is
// recorded as "CONNECT host:port" and refused.
export async function startReleaseServer(root = demoRelease()) {
  const requests = [];
  const faults = { feedFailures: 0, feedDelayMs: 0, dripBytesPerSecond: 0, holdFiles: false };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    // The installer's HEADs only open connections ahead; the faults and the record are for the
    // requests that fetch.
    if (req.method === 'HEAD') {
      res.writeHead(200, { 'Content-Length': 0 });
      res.end();
      return;
    }
    if (url.pathname.endsWith('.yml') && faults.feedDelayMs > 0) {
      setTimeout(() => serve(req, res, url), faults.feedDelayMs);
      return;
    }
    if (!url.pathname.endsWith('.yml') && !url.pathname.startsWith('/trace/') && faults.holdFiles) {
      const wait = setInterval(() => {
        if (faults.holdFiles && !res.destroyed) return;
        clearInterval(wait);
        serve(req, res, url);
      }, 50);
      return;
    }
    serve(req, res, url);
  });
  server.on('connect', (req, socket) => {
    requests.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
  });
  function serve(req, res, url) {
    requests.push(req.url);
    if (url.pathname.startsWith('/trace/')) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>tracking</title>');
      return;
    }
    if (url.pathname.endsWith('.yml') && faults.feedFailures > 0) {
      faults.feedFailures -= 1;
      res.writeHead(200, { 'Content-Type': 'text/yaml' });
      // Not a feed; its error quotes the markup, which the page must show as text.
      res.end("version: 1\nfiles: '<b>not a list</b>'\ncomponments: []\n");
      return;
    }
    const file = normalize(join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    const size = statSync(file).size;
    let start = 0;
    let end = size - 1;
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    if (range) {
      start = Number(range[1]);
      end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      if (start >= size) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
        return;
      }
      res.writeHead(206, { 'Content-Range': `bytes ${start}-${end}/${size}`, 'Content-Length': end - start + 1 });
    } else {
      res.writeHead(200, { 'Content-Length': size });
    }
    if (req.method === 'HEAD') return res.end();
    const rate = file.endsWith('.yml') ? 0 : faults.dripBytesPerSecond;
    if (!rate) return createReadStream(file, { start, end }).pipe(res);
    // Slow: a piece every 100 ms.
    const data = readFileSync(file).subarray(start, end + 1);
    let at = 0;
    const piece = Math.max(1, Math.floor(rate / 10));
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      res.write(data.subarray(at, at + piece));
      at += piece;
      if (at >= data.length) {
        clearInterval(timer);
        res.end();
      }
    }, 100);
    res.on('close', () => clearInterval(timer));
  }
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    feedUrl: `${origin}/latest-mac.yml`,
    requests,
    faults,
    trackingHits: () => requests.filter((r) => r.startsWith('/trace/')),
    close: () => new Promise((r) => {
      server.closeAllConnections();
      server.close(r);
    }),
  };
}

// The window takes its language from the C library's locale, so a test language must exist as
// a compiled locale; it is compiled once into a folder of this process (LOCPATH).
let localeDir;
export function localeEnv(locale) {
  localeDir ??= tempDir('orbinet-e2e-locales-');
  const [name, charset = 'UTF-8'] = locale.split('.');
  const target = join(localeDir, locale);
  if (!existsSync(target)) {
    mkdirSync(localeDir, { recursive: true });
    // Exit status 1 means warnings only; the locale is written all the same.
    try {
      execFileSync('localedef', ['-i', name, '-f', charset, target], { stdio: 'ignore' });
    } catch (error) {
      if (!existsSync(target)) throw error;
    }
  }
  return { LOCPATH: localeDir, LANG: locale, LC_ALL: '', LANGUAGE: '' };
}

// Every driver launched and the installer it started, so that a test that timed out leaves
// nothing behind that would keep the test process alive.
const launched = new Set();
export function endAll() {
  for (const { driverProcess, pidFile } of launched) {
    driverProcess.kill('SIGKILL');
    const pid = existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8')) : 0;
    if (pid) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
  launched.clear();
}

// One installer in its own HOME, driven through WebKitWebDriver. The wrapper records the exit
// status, which WebDriver cannot see.
// `home`: the HOME of an earlier launch, for a second run on what the first left.
export async function launch({ server, env = {}, args = [], home = tempDir('orbinet-e2e-') } = {}) {
  if (!installer) throw new Error('ORBINET_INSTALLER must name the installer binary');
  const statusFile = join(home, 'exit-status');
  const stdoutFile = join(home, 'stdout.txt');
  const pidFile = join(home, 'installer.pid');
  const wrapper = join(home, 'installer.sh');
  for (const file of [statusFile, pidFile]) rmSync(file, { force: true });
  writeFileSync(
    wrapper,
    `#!/bin/sh\n"${installer}" "$@" > "${stdoutFile}" &\necho $! > "${pidFile}"\nwait $!\necho $? > "${statusFile}"\n`,
  );
  chmodSync(wrapper, 0o755);
  mkdirSync(join(home, '.local/state'), { recursive: true });
  const logFile = join(home, '.local/state', bundleId, `${productName} Installer.log`);

  const origins = server ? [`--config-origin=${server.origin}`, `--report-origin=${server.origin}`] : [];
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    HOME: home,
    XDG_STATE_HOME: '',
    XDG_DATA_HOME: '',
    TRACE_URL: '',
    ...(server && { FEED_URL: server.feedUrl }),
    ...env,
  };
  // Caches in HOME's own .cache: set to anything (empty or not), GTK's input method lost the
  // Escape key in the window.
  if (!('XDG_CACHE_HOME' in env)) delete driverEnv.XDG_CACHE_HOME;
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: 'ignore',
  });
  const entry = { driverProcess, pidFile };
  launched.add(entry);
  await sleep(300);
  let driver;
  for (let attempt = 0; ; attempt++) {
    try {
      driver = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: 'orbinet-installer',
          'webkitgtk:browserOptions': {
            binary: wrapper,
            // The caller's options first: the installer takes the first of each.
            args: [...args, '--automation', '--debug', '--quit-delay-ms=300', '--timeout-ms=5000', ...origins],
          },
        })
        .build();
      break;
    } catch (error) {
      if (attempt > 20) {
        driverProcess.kill('SIGKILL');
        launched.delete(entry);
        throw error;
      }
      await sleep(200);
    }
  }
  const read = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  return {
    driver,
    home,
    logText: () => read(logFile),
    stdout: () => read(stdoutFile),
    exitStatus: () => read(statusFile).trim(),
    view: () => driver.executeScript('return document.getElementById("container")?.dataset.view'),
    dialogOpen: () => driver.executeScript('return !!document.querySelector("[role=dialog]")'),
    progress: () => driver.executeScript('return document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") ?? null'),
    // Delivers an event through the page's own entry, the one the native side uses.
    dispatch: (event, payload) => driver.executeScript('window.__orbinet_dispatch(arguments[0], arguments[1])', event, payload),
    // The window manager's close request, then the dialog it opens.
    async requestClose() {
      sendCloseRequest();
      await waitFor('the close dialog', () => this.dialogOpen());
    },
    text: (selector) => driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`),
    async stop() {
      await driver.quit().catch(() => {});
      driverProcess.kill();
      launched.delete(entry);
      // WebDriver ends the wrapper, not always the installer; a leftover would take the next
      // launch for a repeated one.
      const pid = Number(read(pidFile));
      if (pid) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
        // Ended means gone or a zombie (its sockets closed, its files no longer written).
        await waitFor(`installer ${pid} to end`, () => {
          try {
            return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').startsWith('Z');
          } catch {
            return true;
          }
        }, 10000);
      }
    },
  };
}

// Sends the window manager's close request to the named window, as its close button would.
export function sendCloseRequest(name = `${productName} Installer`) {
  execFileSync(process.env.ORBINET_CLOSE_REQUEST, [name]);
}

// Takes the window off the screen as minimising does: the view then runs no animation frames.
export function unmapWindow(name = `${productName} Installer`) {
  execFileSync(process.env.ORBINET_CLOSE_REQUEST, [name, '--unmap']);
}

export function windowState(name) {
  try {
    return execFileSync('xwininfo', ['-name', name], { encoding: 'utf8' }).match(/Map State: (\w+)/)?.[1];
  } catch {
    return undefined;
  }
}

// axe-core's audit of the page as it is now, at WCAG 2.1 A and AA: the violations, each with
// the selectors of its elements.
const axeSource = readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
// A theme's colours as src/theme.ts gives them, to audit a second theme in the same window.
export function themeColours(name) {
  const source = readFileSync(new URL('../src/theme.ts', import.meta.url), 'utf8');
  const block = new RegExp(`\\n  ${name}: \\{([^}]*)\\}`).exec(source)?.[1] ?? '';
  return Object.fromEntries([...block.matchAll(/'(--[\w-]+)': '([^']+)'/g)].map((m) => [m[1], m[2]]));
}

// The audit under the page's own theme, then under `other` (its colours set on the root).
export async function auditThemes(driver, other) {
  const own = await audit(driver);
  const colours = themeColours(other);
  const saved = await driver.executeScript(`const root = document.documentElement; const saved = {};
    for (const [k, v] of Object.entries(arguments[0])) { saved[k] = root.style.getPropertyValue(k); root.style.setProperty(k, v); }
    return saved;`, colours);
  const theirs = await audit(driver);
  await driver.executeScript(`for (const [k, v] of Object.entries(arguments[0])) document.documentElement.style.setProperty(k, v);`, saved);
  return { own, [other]: theirs };
}

export async function audit(driver) {
  await driver.executeScript(`if (!window.axe) { ${axeSource} }`);
  const result = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
      .then((r) => done(r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + (n.failureSummary ?? '')) }))),
            (e) => done([{ id: 'axe failed', nodes: [String(e)] }]));`);
  return result;
}
