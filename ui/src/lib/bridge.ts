// The only channel to the back end: commands, events and window operations of the window shell.
// Inside the Quoma window the bridge script defines `window.__QUOMA__`; elsewhere (a plain
// browser, tests) a scripted fake host stands in.
import type {
  CommandArgsParam,
  CommandName,
  CommandReply,
} from "./command-table";
import { createFakeHost } from "./fake-host";
import { currentPoll, pollSoon, type PollContext } from "./polling";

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

/** One answer of a batch: the call's reply, or why it was rejected, and the answer's tag. */
export type BatchOutcome = ({ ok: true; value: unknown } | { ok: false; error: string }) & { tag?: string };

/**
 * A call of a batch. A poll's call gives the tag of the reply it holds (`unless`) and its
 * interval (`every`): the back end answers a batch of such calls only once one of them reads
 * something else.
 */
export interface BatchCall {
  command: string;
  args?: object;
  unless?: string;
  every?: number;
}

/** What the window shell's bridge script provides. */
export interface QuomaHost {
  invoke(command: string, args?: object): Promise<unknown>;
  /**
   * Several quick commands in one message, answered together once the last has answered; with
   * an `id`, held while the polls' calls would read what they hold (`BatchCall`).
   */
  invokeMany?(calls: BatchCall[], id?: number): Promise<BatchOutcome[]>;
  /** The held batch `id` answers now with what it last read. */
  release?(id: number): Promise<void>;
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
  /** The poll that made the call, and the call's name in that poll's tags. */
  poll: PollContext | undefined;
  key: string;
}

let queued: QueuedCall[] = [];
let lastBatchId = 0;

function sendBatch() {
  const batch = queued;
  queued = [];
  const host = getHost();
  if (!host.invokeMany || (batch.length === 1 && !batch[0]!.poll)) {
    for (const { command, args, resolve, reject } of batch) host.invoke(command, args).then(resolve, reject);
    return;
  }
  const id = ++lastBatchId;
  const calls: BatchCall[] = batch.map(({ command, args, poll, key }) =>
    poll && !poll.stopped ? { command, args, unless: poll.tags.get(key), every: poll.everyMs } : { command, args },
  );
  // A batch held for polls that have all stopped answers at once: nobody waits for it.
  const polls = new Set(batch.flatMap((call) => (call.poll ? [call.poll] : [])));
  const release = () => {
    if ([...polls].every((poll) => poll.stopped)) host.release?.(id).catch(() => {});
  };
  for (const poll of polls) poll.onStop.add(release);
  host.invokeMany(calls, id).then(
    (outcomes) => {
      for (const poll of polls) poll.onStop.delete(release);
      batch.forEach((call, i) => {
        const outcome = outcomes[i];
        if (outcome?.tag !== undefined) call.poll?.tags.set(call.key, outcome.tag);
        if (outcome?.ok) call.resolve(outcome.value);
        else call.reject(outcome?.error ?? "bridge: no reply");
      });
    },
    (error: unknown) => {
      for (const poll of polls) poll.onStop.delete(release);
      batch.forEach((call) => call.reject(error));
    },
  );
}

/**
 * `invokeCommand` for the polls: the calls made in one turn of the page (a poll tick and the
 * follow-ups of its replies) travel to the back end in one message, since each message costs
 * the window's processes far more than a quick command does. Only for commands that answer at
 * once: the batch answers when its slowest call has. A call made by a poll's run (before its
 * first await) may be held by the back end until its reply differs from the poll's last one.
 */
export function pollCommand<K extends CommandName>(
  command: K,
  ...args: CommandArgsParam<K>
): Promise<CommandReply<K>> {
  const poll = currentPoll();
  const key = poll ? `${command} ${JSON.stringify(args[0] ?? {})}` : "";
  return logged(
    command,
    () =>
      new Promise((resolve, reject) => {
        // Sent once the calls of this turn are in: the polls of a tick, and the follow-ups of
        // the replies of one batch, which all resume in the same round of microtasks.
        if (queued.push({ command, args: args[0], resolve, reject, poll, key }) === 1) queueMicrotask(sendBatch);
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
