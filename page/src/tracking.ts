// Reports each new install stage once to the product's tracking pages, which the native side
// loads in its hidden tracking window.
import type { Json } from './config';

export type Stage = 'Parsing' | 'Downloading' | 'Installing' | 'error' | 'success';

// The tracking configuration's member for each stage; "Parsing" has none.
const MEMBER: Record<Stage, string | undefined> = {
  Parsing: undefined,
  Downloading: 'download',
  Installing: 'install',
  success: 'success',
  error: 'error',
};

export function trackingAddress(base: string, stage: Stage, now: number): string {
  // Always "?", whatever the base holds: the tracking servers read it so.
  return `${base}?state=${stage}&nocache=${Math.trunc(now)}`;
}

export interface Tracker {
  report(stage: Stage): void;
}

export function createTracker(options: {
  trace: () => Json | undefined;
  override: () => string;
  post: (url: string) => Promise<unknown>;
  now?: () => number;
}): Tracker {
  let last: Stage | 'none' = 'none';
  const now = options.now ?? Date.now;
  return {
    report(stage) {
      if (stage === last) return;
      last = stage;
      try {
        const override = options.override();
        let base: unknown = override;
        if (!override) {
          const member = MEMBER[stage];
          const trace = options.trace();
          base = member && trace && typeof trace === 'object' && !Array.isArray(trace) ? trace[member] : undefined;
        }
        if (!base || typeof base !== 'string') return;
        options.post(trackingAddress(base, stage, now())).catch(() => {});
      } catch (error) {
        console.error('can not postStateToTracker', error);
      }
    },
  };
}
