import { describe, expect, it, vi } from 'vitest';
import { createTracker, trackingAddress, type Stage } from '../src/tracking';

const trace = { download: 'https://t/d', install: '', success: 'https://t/s?x=1', error: 'https://t/e' };

function tracker(override: string, traceConfig: unknown, post = vi.fn(async (_url: string): Promise<unknown> => null)) {
  return { post, t: createTracker({ trace: () => traceConfig as never, override: () => override, post, now: () => 1700000000123 }) };
}

describe('tracking', () => {
  it.each<[string, string, unknown, Stage[], string[]]>([
    ['a run of one state sends once', '', trace, ['Downloading', 'Downloading', 'Downloading'], ['https://t/d?state=Downloading&nocache=1700000000123']],
    ['Parsing has no member', '', trace, ['Parsing'], []],
    ['an empty member sends nothing, twice', '', trace, ['Installing', 'Installing'], []],
    ['a missing member sends nothing', '', { download: 'https://t/d' }, ['success'], []],
    ['the override covers Parsing too', 'https://o/', trace, ['Parsing', 'Downloading'], ['https://o/?state=Parsing&nocache=1700000000123', 'https://o/?state=Downloading&nocache=1700000000123']],
    ['a base with "?" gets a second one', '', trace, ['success'], ['https://t/s?x=1?state=success&nocache=1700000000123']],
    ['each new state once, and again after a change', '', trace, ['Parsing', 'Downloading', 'Installing', 'error', 'Parsing', 'Downloading'], ['https://t/d?state=Downloading&nocache=1700000000123', 'https://t/e?state=error&nocache=1700000000123', 'https://t/d?state=Downloading&nocache=1700000000123']],
    ['no trace at all', '', undefined, ['Downloading', 'success'], []],
    ['a trace that is not an object', '', 'https://t/', ['Downloading'], []],
    ['a member that is not text', '', { download: 5 }, ['Downloading'], []],
  ])('%s', (_what, override, traceConfig, stages, urls) => {
    const { t, post } = tracker(override, traceConfig);
    for (const stage of stages) t.report(stage);
    expect(post.mock.calls.map(([url]) => url)).toEqual(urls);
  });

  it('writes a failure to the console and goes on', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = createTracker({ trace: () => { throw new Error('boom'); }, override: () => '', post: vi.fn() });
    t.report('Downloading');
    expect(error).toHaveBeenCalledWith('can not postStateToTracker', expect.any(Error));
    error.mockRestore();
  });

  it('ignores a rejected command', async () => {
    // A rejection nobody handles would reach this listener (and fail the run).
    const unhandled = vi.fn();
    // Node's process, which the page's own types do not know.
    const node = (globalThis as unknown as { process: { on(e: string, f: () => void): void; off(e: string, f: () => void): void } }).process;
    node.on('unhandledRejection', unhandled);
    // A plain function: a spy would handle the rejection itself.
    let posted = 0;
    const post = (_url: string): Promise<unknown> => {
      posted += 1;
      return Promise.reject(new Error('no window'));
    };
    const t = createTracker({ trace: () => trace, override: () => '', post });
    t.report('error');
    await new Promise((resolve) => setTimeout(resolve, 10));
    node.off('unhandledRejection', unhandled);
    expect(posted).toBe(1);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it('builds the address with whole milliseconds', () => {
    expect(trackingAddress('https://t/s', 'success', 12.9)).toBe('https://t/s?state=success&nocache=12');
  });
});
