// The installer's flow, apart from how it is drawn: attempts, the two install events, the speed
// meter, tracking, and the end (quit after success, Retry after an error).
import { throttle } from 'lodash-es';
import { lookupText, type AppInfo } from './config';
import type { Texts } from './i18n';
import { speedText } from './speed';
import type { Stage, Tracker } from './tracking';

export type View = 'getInfo' | 'download' | 'install' | 'error' | 'success';

export interface Screen {
  progressType: View;
  progress: number;
  installInfo: string;
  downloadSpeed: string;
  msg: string;
  dialogOpen: boolean;
}

export interface Native {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
}

export interface StatePayload {
  state?: unknown;
  role?: unknown;
  progress?: unknown;
  total_bytes?: unknown;
  reused_bytes?: unknown;
}
export interface FinishedPayload {
  error?: unknown;
  message?: unknown;
}

export interface InstallerOptions {
  native: Native;
  texts: Texts;
  info: AppInfo;
  tracker: Tracker;
  setTraceOverride: (url: string) => void;
  now?: () => number;
  // Resolves once the screen shows the latest state.
  afterRender?: () => Promise<void>;
  throttleMs?: number;
  quitDelayMs?: number;
  speedIntervalMs?: number;
}

const percent = (value: number) => Math.min(100, Math.max(0, value));
// The stages in the order an attempt passes them; the end is either.
const STAGE_RANK: Record<Stage, number> = { Parsing: 0, Downloading: 1, Installing: 2, error: 3, success: 3 };
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class Installer {
  screen: Screen = { progressType: 'getInfo', progress: 0, installInfo: '', downloadSpeed: '', msg: '', dialogOpen: false };
  private readonly watchers = new Set<(screen: Screen) => void>();
  private readonly options: Required<InstallerOptions>;
  private attemptId = 0;
  // The furthest stage this attempt has reported to the tracking pages.
  private trackedRank = -1;
  private unlisten: Array<() => void> = [];
  private meter = { start: 0, bytes: 0, timer: undefined as ReturnType<typeof setInterval> | undefined };

  constructor(options: InstallerOptions) {
    this.options = {
      now: Date.now,
      afterRender: () => new Promise((resolve) => setTimeout(resolve, 0)),
      throttleMs: 150,
      quitDelayMs: 300,
      speedIntervalMs: 1000,
      ...options,
    };
  }

  watch(watcher: (screen: Screen) => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  private set(change: Partial<Screen>): void {
    this.screen = { ...this.screen, ...change };
    for (const watcher of this.watchers) watcher(this.screen);
  }

  openDialog(): void {
    this.set({ dialogOpen: true });
  }

  closeDialog(): void {
    this.set({ dialogOpen: false });
  }

  quit(): void {
    this.options.native.invoke('quit_app').catch((error) => console.error('quit_app failed', error));
  }

  // One attempt: also what Retry starts.
  async attempt(): Promise<void> {
    const { native, info } = this.options;
    const id = ++this.attemptId;
    const current = () => id === this.attemptId;
    this.stopListening();
    this.stopMeter();
    this.trackedRank = -1;
    this.set({ progressType: 'getInfo' });
    await native.invoke('log', { message: 'frontend init' }).catch((error) => console.error('log failed', error));
    if (!current()) return;

    const onState = throttle((payload: StatePayload) => this.onState(payload), this.options.throttleMs, {
      leading: true,
      trailing: true,
    });
    // The screen keeps up at most every 150 ms, but tracking hears every event: stages can pass
    // within one throttle period, and the throttle's last call dies with the attempt.
    const listeners = [
      await native.listen<StatePayload>('install_state_changed', (event) => {
        const state = event.payload?.state;
        if (state === 'Parsing' || state === 'Downloading' || state === 'Installing') this.track(state);
        onState(event.payload);
      }),
      await native.listen<FinishedPayload>('install_finished', (event) => void this.onFinished(event.payload)),
    ];
    this.unlisten = [...listeners, () => onState.cancel()];

    let initText: unknown;
    try {
      initText = await native.invoke<string>('init');
    } catch (error) {
      if (current()) this.fail(error);
      return;
    }
    if (!current()) return;
    this.options.setTraceOverride(traceOverride(initText));

    native
      .invoke('install', {
        name: lookupText(info, 'name'),
        appId: lookupText(info, 'appId'),
        feedUrl: lookupText(info, 'feedURL'),
        business: lookupText(info, 'business'),
        product: lookupText(info, 'app'),
        brand: lookupText(info, 'brand'),
      })
      .catch((error) => {
        // Once install_finished is handled the attempt is over.
        if (current() && this.unlisten.length > 0) this.fail(error);
      });
    this.startMeter();
  }

  // A refused command ends the attempt with its own text, so the panel never shows an old one.
  private fail(error: unknown): void {
    this.stopListening();
    this.stopMeter();
    this.set({ progressType: 'error', msg: errorText(error) });
  }

  private onState(payload: StatePayload): void {
    if (!payload || typeof payload !== 'object') return;
    const { texts } = this.options;
    const progress = typeof payload.progress === 'number' ? percent(payload.progress) : undefined;
    if (payload.state === 'Downloading') {
      if (progress !== undefined && typeof payload.total_bytes === 'number') {
        // Bytes the cache or an earlier attempt held arrive at disk speed: the meter shows the
        // network's.
        const reused = typeof payload.reused_bytes === 'number' ? payload.reused_bytes : 0;
        this.meter.bytes = Math.max(0, (payload.total_bytes * progress) / 100 - reused);
      }
      this.set({
        progressType: 'download',
        ...(progress !== undefined && { progress }),
        installInfo: `${texts.t('Downloading')}...`,
      });
    } else if (payload.state === 'Installing') {
      const role = typeof payload.role === 'string' ? payload.role : '';
      this.set({
        progressType: 'install',
        ...(progress !== undefined && { progress }),
        installInfo: `${texts.t('Installing')}${role ? ` ${role}` : ''}, ${texts.t('please be patient...')}`,
      });
      this.stopMeter();
    }
  }

  // Each stage reached is reported once, in order: a late download event after unpacking began
  // (nothing orders the two on the native side) does not take the funnel back.
  private track(stage: Stage): void {
    if (STAGE_RANK[stage] <= this.trackedRank) return;
    this.trackedRank = STAGE_RANK[stage];
    this.options.tracker.report(stage);
  }

  private async onFinished(payload: FinishedPayload): Promise<void> {
    const { native, info } = this.options;
    this.stopListening();
    this.stopMeter();
    this.set({ progress: 100 });
    await this.options.afterRender();
    if (payload && typeof payload === 'object' && payload.error === true) {
      this.set({ progressType: 'error', msg: typeof payload.message === 'string' ? payload.message : '' });
      this.track('error');
      return;
    }
    this.set({ progressType: 'success' });
    this.track('success');
    // Only the top-level value decides whether the file is written.
    if (info.extraInfo) {
      await native
        .invoke('write_extra_app_info', { name: lookupText(info, 'name'), info: JSON.stringify(info.extraInfo) })
        .catch((error) => console.error('write_extra_app_info failed', error));
    }
    await sleep(this.options.quitDelayMs);
    this.quit();
  }

  private stopListening(): void {
    for (const unlisten of this.unlisten) unlisten();
    this.unlisten = [];
  }

  private startMeter(): void {
    this.stopMeter();
    this.meter.start = this.options.now();
    this.meter.bytes = 0;
    this.set({ downloadSpeed: '' });
    this.meter.timer = setInterval(() => {
      this.set({ downloadSpeed: speedText(this.meter.bytes, this.options.now() - this.meter.start) });
    }, this.options.speedIntervalMs);
  }

  private stopMeter(): void {
    if (this.meter.timer !== undefined) clearInterval(this.meter.timer);
    this.meter.timer = undefined;
  }
}

// The tracking override from the init document: its env.traceURL text, else "".
export function traceOverride(initText: unknown): string {
  try {
    const doc = typeof initText === 'string' ? JSON.parse(initText) : initText;
    const url = doc?.env?.traceURL;
    return typeof url === 'string' ? url : '';
  } catch {
    return '';
  }
}
