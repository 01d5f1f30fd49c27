import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTexts, loadCatalogue } from '../src/i18n';
import { Installer, traceOverride, type View } from '../src/installer';
import { speedText } from '../src/speed';
import { createTracker, type Stage } from '../src/tracking';

const files = await loadCatalogue();

// The native side as the page sees it: commands answered by `answers`, events fired by the test.
function fakeNative(answers: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {}) {
  const handlers = new Map<string, Set<(e: { payload: unknown }) => void>>();
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  return {
    calls,
    commands: () => calls.map(([cmd]) => cmd),
    emit(event: string, payload: unknown) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ payload });
    },
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    native: {
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        const answer = answers[cmd];
        if (answer) return (await answer(args)) as T;
        return (cmd === 'init' ? '{"env":{"traceURL":""}}' : null) as T;
      },
      listen: async <T,>(event: string, handler: (e: { payload: T }) => void) => {
        const set = handlers.get(event) ?? new Set();
        handlers.set(event, set);
        const h = handler as (e: { payload: unknown }) => void;
        set.add(h);
        return () => void set.delete(h);
      },
    },
  };
}

const info = {
  app: 'demo',
  brand: 'orbinet',
  name: 'Demo',
  appId: 'com.demo',
  business: 'b',
  mac: { feedURL: 'https://f/latest-mac.yml' },
  extraInfo: { channel: 'beta' },
};

function setup(answers = {}, infoOverride: Record<string, unknown> = info) {
  const fake = fakeNative(answers);
  const stages: Stage[] = [];
  let override = 'unset';
  const installer = new Installer({
    native: fake.native,
    texts: createTexts(files, 'en', 'Demo'),
    info: infoOverride as never,
    // Every state has an address, so each report that is sent shows here.
    tracker: createTracker({
      trace: () => null,
      override: () => 'https://o/',
      post: async (url) => void stages.push(new URL(url).searchParams.get('state') as Stage),
    }),
    setTraceOverride: (url) => (override = url),
    now: () => Date.now(),
  });
  const views: View[] = [];
  installer.watch((s) => {
    if (views.at(-1) !== s.progressType) views.push(s.progressType);
  });
  return { fake, installer, stages, views, override: () => override };
}

const downloading = (progress: number | null, total = 1_000_000) => ({ state: 'Downloading', role: null, progress, total_bytes: total });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('an attempt', () => {
  it('runs log, init, install in order with the six values, and reads the override', async () => {
    const { fake, installer, override } = setup({ init: async () => '{"env":{"traceURL":"https://o/"}}' });
    await installer.attempt();
    expect(fake.commands()).toEqual(['log', 'init', 'install']);
    expect(fake.calls[0][1]).toEqual({ message: 'frontend init' });
    expect(fake.calls[2][1]).toEqual({
      name: 'Demo',
      appId: 'com.demo',
      feedUrl: 'https://f/latest-mac.yml',
      business: 'b',
      product: 'demo',
      brand: 'orbinet',
    });
    expect(override()).toBe('https://o/');
    expect(installer.screen.progressType).toBe('getInfo');
  });

  it.each([
    ['init', 'the init document cannot be read', ['log', 'init']],
    ['install', 'invalid args `name` for command `install`', ['log', 'init', 'install']],
  ])('a refused %s shows its own text, also after an earlier failure', async (cmd, text, commands) => {
    const { fake, installer } = setup({ [cmd]: async () => Promise.reject(new Error(text)) });
    await installer.attempt();
    await vi.runAllTimersAsync();
    expect(fake.commands()).toEqual(commands);
    expect(installer.screen).toMatchObject({ progressType: 'error', msg: text });
    fake.emit('install_finished', { error: true, message: 'late' });
    expect(installer.screen.msg).toBe(text);
  });
});

describe('install events', () => {
  it('throttles to the first event at once and the newest at the end of 150 ms', async () => {
    const { fake, installer, stages } = setup();
    await installer.attempt();
    const shown: number[] = [];
    installer.watch((s) => shown.push(s.progress));
    fake.emit('install_state_changed', downloading(1));
    fake.emit('install_state_changed', downloading(2));
    fake.emit('install_state_changed', downloading(3));
    expect(shown).toEqual([1]);
    vi.advanceTimersByTime(149);
    expect(shown).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([1, 3]);
    expect(installer.screen).toMatchObject({ progressType: 'download', installInfo: 'Downloading...' });
    expect(stages).toEqual(['Downloading']);
  });

  it('survives 1,000 events in a second, null and out-of-range progress', async () => {
    const { fake, installer } = setup();
    await installer.attempt();
    let renders = 0;
    installer.watch(() => renders++);
    for (let i = 0; i < 1000; i++) {
      fake.emit('install_state_changed', downloading(i / 10));
      vi.advanceTimersByTime(1);
    }
    expect(renders).toBeLessThan(20);
    fake.emit('install_state_changed', downloading(250));
    vi.advanceTimersByTime(200);
    expect(installer.screen.progress).toBe(100);
    fake.emit('install_state_changed', downloading(null));
    vi.advanceTimersByTime(200);
    expect(installer.screen.progress).toBe(100);
    fake.emit('install_state_changed', downloading(-5));
    vi.advanceTimersByTime(200);
    expect(installer.screen.progress).toBe(0);
    for (const junk of [null, 'text', {}, { state: 'Unknown', progress: 50 }]) {
      fake.emit('install_state_changed', junk);
      vi.advanceTimersByTime(200);
    }
    expect(installer.screen.progress).toBe(0);
  });

  it('shows the installing line and keeps the bar on a null progress', async () => {
    const { fake, installer, stages } = setup();
    await installer.attempt();
    fake.emit('install_state_changed', { state: 'Parsing', role: null, progress: null, total_bytes: null });
    vi.advanceTimersByTime(200);
    fake.emit('install_state_changed', { state: 'Installing', role: 'fonts', progress: 45, total_bytes: null });
    vi.advanceTimersByTime(200);
    fake.emit('install_state_changed', { state: 'Installing', role: 'installer', progress: null, total_bytes: null });
    vi.advanceTimersByTime(200);
    expect(installer.screen).toMatchObject({
      progressType: 'install',
      progress: 45,
      installInfo: 'Installing installer, please be patient...',
    });
    expect(stages).toEqual(['Parsing', 'Installing']);
  });

  it('leaves bytes from the cache or an earlier attempt out of the speed', async () => {
    const { fake, installer } = setup();
    await installer.attempt();
    // 180 MB verified in the cache count at once; 1 MB more arrives in two seconds.
    const total = 200_000_000;
    fake.emit('install_state_changed', { ...downloading((181_000_000 / total) * 100, total), reused_bytes: 180_000_000 });
    vi.advanceTimersByTime(2000);
    expect(installer.screen.downloadSpeed).toBe(speedText(1_000_000, 2000));
  });

  it('measures the average speed since the install call', async () => {
    const { fake, installer } = setup();
    await installer.attempt();
    fake.emit('install_state_changed', downloading(50, 2 * 1010 * 1024 * 2));
    vi.advanceTimersByTime(2000);
    expect(installer.screen.downloadSpeed).toBe('0.99 MB/s');
    fake.emit('install_state_changed', { state: 'Installing', role: 'a', progress: 0, total_bytes: null });
    vi.advanceTimersByTime(5000);
    expect(installer.screen.downloadSpeed).toBe('0.99 MB/s');
  });
});

describe('tracking', () => {
  const parsing = { state: 'Parsing', role: null, progress: null, total_bytes: null };
  const installing = (role: string, progress: number | null) => ({ state: 'Installing', role, progress, total_bytes: null });

  it('reports every stage once, in order, however fast they pass', async () => {
    const { fake, installer, stages, views } = setup();
    await installer.attempt();
    // A fast install: every stage and the end within one throttle period.
    fake.emit('install_state_changed', parsing);
    await vi.advanceTimersByTimeAsync(10);
    for (const p of [0, 30, 60, 100]) fake.emit('install_state_changed', downloading(p));
    await vi.advanceTimersByTimeAsync(10);
    fake.emit('install_state_changed', installing('engine', 0));
    // Nothing orders the last download events against unpacking.
    fake.emit('install_state_changed', downloading(100));
    fake.emit('install_state_changed', installing('installer', null));
    await vi.advanceTimersByTimeAsync(10);
    fake.emit('install_finished', { error: false, message: null });
    await vi.runAllTimersAsync();
    expect(stages).toEqual(['Parsing', 'Downloading', 'Installing', 'success']);
    // The screen still keeps to its throttle.
    expect(views).toEqual(['getInfo', 'success']);
  });

  it('each attempt reports its own stages; a failure is the end', async () => {
    const { fake, installer, stages } = setup();
    await installer.attempt();
    fake.emit('install_state_changed', parsing);
    fake.emit('install_state_changed', downloading(10));
    fake.emit('install_finished', { error: true, message: 'Download failed' });
    await vi.runAllTimersAsync();
    await installer.attempt();
    fake.emit('install_state_changed', parsing);
    fake.emit('install_state_changed', downloading(10));
    fake.emit('install_state_changed', installing('engine', 0));
    fake.emit('install_finished', { error: false, message: null });
    await vi.runAllTimersAsync();
    expect(stages).toEqual(['Parsing', 'Downloading', 'error', 'Parsing', 'Downloading', 'Installing', 'success']);
  });
});

describe('the end of an install', () => {
  it('success: bar full, then success, tracking, extra info, quit 300 ms later', async () => {
    const { fake, installer, stages, views } = setup();
    await installer.attempt();
    fake.emit('install_state_changed', downloading(40));
    fake.emit('install_finished', { error: false, message: null });
    expect(installer.screen.progress).toBe(100);
    expect(installer.screen.progressType).toBe('download');
    await vi.advanceTimersByTimeAsync(0);
    expect(installer.screen.progressType).toBe('success');
    expect(fake.calls.at(-1)).toEqual(['write_extra_app_info', { name: 'Demo', info: '{"channel":"beta"}' }]);
    await vi.advanceTimersByTimeAsync(299);
    expect(fake.commands()).not.toContain('quit_app');
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.commands().at(-1)).toBe('quit_app');
    expect(stages).toEqual(['Downloading', 'success']);
    expect(views).toEqual(['getInfo', 'download', 'success']);
    expect(fake.listeners('install_state_changed') + fake.listeners('install_finished')).toBe(0);
  });

  it.each([
    ['no extraInfo', { ...info, extraInfo: undefined }, false],
    ['extraInfo only in mac', { ...info, extraInfo: undefined, mac: { ...info.mac, extraInfo: { a: 1 } } }, false],
    ['extraInfo false', { ...info, extraInfo: false }, false],
  ])('%s: no extra info file, still quits', async (_what, config, written) => {
    const { fake, installer } = setup({}, config);
    await installer.attempt();
    fake.emit('install_finished', { error: false, message: null });
    await vi.runAllTimersAsync();
    expect(fake.commands().includes('write_extra_app_info')).toBe(written);
    expect(fake.commands().at(-1)).toBe('quit_app');
  });

  it('a refused write_extra_app_info still quits', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake, installer } = setup({ write_extra_app_info: async () => Promise.reject(new Error('disk full')) });
    await installer.attempt();
    fake.emit('install_finished', { error: false, message: null });
    await vi.runAllTimersAsync();
    expect(fake.commands().slice(-2)).toEqual(['write_extra_app_info', 'quit_app']);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  it('error, then Retry: one install_finished handled once, every state reported anew', async () => {
    const { fake, installer, stages, views } = setup();
    await installer.attempt();
    fake.emit('install_state_changed', { state: 'Parsing', role: null, progress: null, total_bytes: null });
    fake.emit('install_finished', { error: true, message: 'Failed to parse yml: bad indentation at line 3.' });
    await vi.advanceTimersByTimeAsync(1);
    expect(installer.screen).toMatchObject({ progressType: 'error', msg: 'Failed to parse yml: bad indentation at line 3.' });
    // A second event of the finished attempt changes nothing.
    fake.emit('install_finished', { error: false, message: null });
    await vi.advanceTimersByTimeAsync(1000);
    expect(installer.screen.progressType).toBe('error');

    await installer.attempt();
    expect(fake.listeners('install_finished')).toBe(1);
    let finishedRenders = 0;
    installer.watch((s) => s.progressType === 'success' && finishedRenders++);
    fake.emit('install_state_changed', { state: 'Parsing', role: null, progress: null, total_bytes: null });
    fake.emit('install_finished', { error: false, message: null });
    await vi.runAllTimersAsync();
    expect(finishedRenders).toBe(1);
    expect(stages).toEqual(['Parsing', 'error', 'Parsing', 'success']);
    expect(views).toEqual(['getInfo', 'error', 'getInfo', 'success']);
  });

  it('Retry after a refused init drops the earlier listeners', async () => {
    let refuse = true;
    const { fake, installer } = setup({
      init: async () => (refuse ? Promise.reject(new Error('no')) : '{"env":{"traceURL":""}}'),
    });
    await installer.attempt();
    refuse = false;
    await installer.attempt();
    expect(fake.listeners('install_state_changed')).toBe(1);
    expect(fake.listeners('install_finished')).toBe(1);
  });

  it('a throttled event left over does not undo the end', async () => {
    const { fake, installer } = setup();
    await installer.attempt();
    fake.emit('install_state_changed', downloading(10));
    fake.emit('install_state_changed', downloading(20));
    fake.emit('install_finished', { error: true, message: 'x' });
    await vi.advanceTimersByTimeAsync(500);
    expect(installer.screen).toMatchObject({ progressType: 'error', progress: 100 });
  });
});

describe('small pieces', () => {
  it.each([
    [0, 1000, '0.00 KB/s'],
    [512 * 1024, 1000, '512.00 KB/s'],
    [1000 * 1024, 1000, '1000.00 KB/s'],
    [1010 * 1024, 1000, '0.99 MB/s'],
    [1.25 * 1024 * 1024 * 3, 3000, '1.25 MB/s'],
    [100, 0, '0.00 KB/s'],
  ])('%d bytes in %d ms → %s', (bytes, ms, text) => {
    expect(speedText(bytes, ms)).toBe(text);
  });

  it.each([
    ['{"env":{"traceURL":"https://o/"}}', 'https://o/'],
    ['{"env":{}}', ''],
    ['{"env":{"traceURL":5}}', ''],
    ['not json', ''],
    [null, ''],
  ])('override from %j', (text, url) => {
    expect(traceOverride(text)).toBe(url);
  });

  it('opens and closes the close dialog', () => {
    const { installer } = setup();
    installer.openDialog();
    expect(installer.screen.dialogOpen).toBe(true);
    installer.closeDialog();
    expect(installer.screen.dialogOpen).toBe(false);
  });
});
