// The only channel to the back end: commands, events and window operations of the window shell.
// Inside the Quoma window the bridge script defines `window.__QUOMA__`; elsewhere (a plain
// browser, tests) a scripted fake host stands in.
import type {
  CommandArgsParam,
  CommandName,
  CommandReply,
} from "./command-table";
import { createFakeHost } from "./fake-host";
import { pollSoon } from "./polling";

export type { CommandArgs, CommandName, CommandReply, ServiceArgs } from "./command-table";

/** Back-end log record pushed as "log://log"; level 1 trace, 2 debug, 3 info, 4 warn, 5 error. */
export interface BackendLogRecord {
  message: string;
  level: number;
}

export interface BridgeEvents {
  "log://log": BackendLogRecord;
  "mongodb-init-progress": { step: string; message: string };
  /** Bytes copied of the total while set_app_config moves the data root. */
  "data-root-move-progress": { copied: number; total: number };
}
export type BridgeEventName = keyof BridgeEvents;

export interface WindowSize {
  width: number;
  height: number;
}

export interface HostWindow {
  setTitle(title: string): Promise<void>;
  innerSize(): Promise<WindowSize>;
  scaleFactor(): Promise<number>;
  setSize(width: number, height: number): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** The largest inner size, in logical units, the screen's work area leaves the window. */
  workArea(): Promise<WindowSize>;
  /** The theme variant of the window's native parts (drop-down lists, menus). */
  setColorScheme(scheme: "light" | "dark" | "system"): Promise<void>;
}

/** One answer of a batch: the call's reply, or why it was rejected. */
export type BatchOutcome = { ok: true; value: unknown } | { ok: false; error: string };

/** What the window shell's bridge script provides. */
export interface QuomaHost {
  invoke(command: string, args?: object): Promise<unknown>;
  /** Several quick commands in one message, answered together once the last has answered. */
  invokeMany?(calls: { command: string; args?: object }[]): Promise<BatchOutcome[]>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  window: HostWindow;
}

declare global {
  interface Window {
    __QUOMA__?: QuomaHost;
  }
}

let overrideHost: QuomaHost | undefined;
let fallbackHost: QuomaHost | undefined;

export function getHost(): QuomaHost {
  if (overrideHost) return overrideHost;
  if (typeof window !== "undefined" && window.__QUOMA__) return window.__QUOMA__;
  // Inside the Quoma window a missing bridge is a fault: never answer with scripted data there.
  if (typeof location !== "undefined" && location.protocol === "quoma:") return missingHost;
  fallbackHost ??= createFakeHost();
  return fallbackHost;
}

const BRIDGE_MISSING = "Quoma bridge unavailable";
const missingHost: QuomaHost = {
  invoke: () => Promise.reject(new Error(BRIDGE_MISSING)),
  listen: () => () => {},
  window: {
    setTitle: () => Promise.reject(new Error(BRIDGE_MISSING)),
    innerSize: () => Promise.reject(new Error(BRIDGE_MISSING)),
    scaleFactor: () => Promise.reject(new Error(BRIDGE_MISSING)),
    setSize: () => Promise.reject(new Error(BRIDGE_MISSING)),
    openUrl: () => Promise.reject(new Error(BRIDGE_MISSING)),
    workArea: () => Promise.reject(new Error(BRIDGE_MISSING)),
    setColorScheme: () => Promise.reject(new Error(BRIDGE_MISSING)),
  },
};

/** Replaces the host (tests); `undefined` returns to the real or default fake host. */
export function setHost(host: QuomaHost | undefined): void {
  overrideHost = host;
}

export function isRealHost(): boolean {
  return !overrideHost && typeof window !== "undefined" && !!window.__QUOMA__;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Runs one window command and resolves with its reply. A rejection is written to the console
 * (command name and reason only: arguments and replies may carry secrets) and passed on. Never
 * retries.
 */
export function invokeCommand<K extends CommandName>(
  command: K,
  ...args: CommandArgsParam<K>
): Promise<CommandReply<K>> {
  const reply = logged<CommandReply<K>>(command, () => {
    const host = getHost();
    const [argObject] = args;
    return argObject === undefined ? host.invoke(command) : host.invoke(command, argObject);
  });
  if (CHANGES_POLLED_STATE.test(command)) void reply.finally(pollSoon).catch(() => {});
  return reply;
}

// Commands after which the polls show the new state at their next tick rather than after a
// whole interval: a server started or stopped, a download begun or cancelled.
const CHANGES_POLLED_STATE = /^((start|stop|restart)_\w+_service|download_\w+|cancel_download_\w+)$/;

async function logged<R>(command: string, send: () => Promise<unknown>): Promise<R> {
  try {
    return (await send()) as R;
  } catch (error) {
    console.error(`[invokeCommand] ${command} 调用失败:`, errorText(error));
    throw error;
  }
}

interface QueuedCall {
  command: string;
  args: object | undefined;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

let queued: QueuedCall[] = [];

function sendBatch() {
  const batch = queued;
  queued = [];
  const host = getHost();
  if (batch.length === 1 || !host.invokeMany) {
    for (const { command, args, resolve, reject } of batch) host.invoke(command, args).then(resolve, reject);
    return;
  }
  host.invokeMany(batch).then(
    (outcomes) =>
      batch.forEach((call, i) => {
        const outcome = outcomes[i];
        if (outcome?.ok) call.resolve(outcome.value);
        else call.reject(outcome?.error ?? "bridge: no reply");
      }),
    (error: unknown) => batch.forEach((call) => call.reject(error)),
  );
}

/**
 * `invokeCommand` for the polls: the calls made in one turn of the page (a poll tick and the
 * follow-ups of its replies) travel to the back end in one message, since each message costs
 * the window's processes far more than a quick command does. Only for commands that answer at
 * once: the batch answers when its slowest call has.
 */
export function pollCommand<K extends CommandName>(
  command: K,
  ...args: CommandArgsParam<K>
): Promise<CommandReply<K>> {
  return logged(
    command,
    () =>
      new Promise((resolve, reject) => {
        // Sent once the calls of this turn are in: the polls of a tick, and the follow-ups of
        // the replies of one batch, which all resume in the same round of microtasks.
        if (queued.push({ command, args: args[0], resolve, reject }) === 1) queueMicrotask(sendBatch);
      }),
  );
}

export function listenEvent<E extends BridgeEventName>(
  event: E,
  handler: (payload: BridgeEvents[E]) => void,
): () => void {
  return getHost().listen(event, (payload) => handler(payload as BridgeEvents[E]));
}

export const hostWindow: HostWindow = {
  setTitle: (title) => getHost().window.setTitle(title),
  innerSize: () => getHost().window.innerSize(),
  scaleFactor: () => getHost().window.scaleFactor(),
  setSize: (width, height) => getHost().window.setSize(width, height),
  openUrl: (url) => getHost().window.openUrl(url),
  workArea: () => getHost().window.workArea(),
  setColorScheme: (scheme) => getHost().window.setColorScheme(scheme),
};
