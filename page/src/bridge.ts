// The page's only way to the native side: commands with a promised answer, events, and its
// own window's size and close requests.

export interface Event<T> {
  event: string;
  payload: T;
}
type Handler = (event: Event<unknown>) => void;

interface NativeChannel {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { orbinet?: NativeChannel } };
    __orbinet_dispatch?: (event: string, payload: unknown) => void;
  }
}

const handlers = new Map<string, Set<Handler>>();

window.__orbinet_dispatch = (event: string, payload: unknown) => {
  for (const handler of handlers.get(event) ?? []) handler({ event, payload });
};

// Whether the page runs inside the installer's window, with its native side.
export function nativeBridgeAvailable(): boolean {
  return window.webkit?.messageHandlers?.orbinet !== undefined;
}

function channel(): NativeChannel {
  const native = window.webkit?.messageHandlers?.orbinet;
  if (!native) throw new Error('the native bridge is not available');
  return native;
}

// Calls a native command; resolves with its result or rejects with its error text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return channel().postMessage({ kind: 'command', cmd, args }) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscribes to a native event; the returned function unsubscribes.
export async function listen<T>(event: string, handler: (event: Event<T>) => void): Promise<() => void> {
  const set = handlers.get(event) ?? new Set<Handler>();
  handlers.set(event, set);
  set.add(handler as Handler);
  return () => set.delete(handler as Handler);
}

// Sets this window's inner size in logical pixels.
export function setSize(width: number, height: number): Promise<unknown> {
  return channel().postMessage({ kind: 'window', op: 'set_size', width, height });
}

export interface CloseRequest {
  preventDefault(): void;
}

// Delivers the user's close requests to `handler`; the window closes only when no handler
// prevents it. The returned function unsubscribes.
export async function onCloseRequested(handler: (request: CloseRequest) => void): Promise<() => void> {
  const unlisten = await listen('__close_requested', () => {
    let prevented = false;
    handler({ preventDefault: () => (prevented = true) });
    if (!prevented) void channel().postMessage({ kind: 'window', op: 'close' });
  });
  await channel().postMessage({ kind: 'window', op: 'intercept_close', enabled: true });
  return async () => {
    unlisten();
    await channel().postMessage({ kind: 'window', op: 'intercept_close', enabled: false });
  };
}
