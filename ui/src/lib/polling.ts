export interface PollHandle {
  stop(): void;
}

// Every poll of the page ticks on a shared clock: one timer for all the polls whose interval
// is a multiple of BASE_MS, so that the cards' and views' polls wake the page together and
// their calls travel in one message (`pollCommand`). A poll runs on the clock's ticks that are
// a multiple of its interval, wherever it joined: polls of one interval always run together
// (each wake-up of the window costs far more than the calls it carries), and the first
// periodic run of a poll comes one tick to one interval after it joined. The clock sleeps
// until the next tick on which a poll is due: an idle page whose polls all run every 2 s wakes
// once in 2 s, not at every tick. A poll whose run still waits for its reply is due at no tick
// (the back end may hold its calls for long): a page whose polls all wait does not wake at
// all. Other intervals get a clock of their own.
const BASE_MS = 500;

interface Member {
  /** The poll's interval in ticks of its clock. */
  every: number;
  run: () => void;
  /** Its run waits for a reply: no tick is due to it. */
  busy: boolean;
}

interface Clock {
  base: number;
  members: Set<Member>;
  /** Ticks since the clock started; a tick is due to a member when it is a multiple of its pace. */
  tick: number;
  /** When the clock last ticked (it started at its first tick, 0). */
  last: number;
  timer?: ReturnType<typeof setTimeout>;
  due: number;
  /** Set by `pollSoon`: the next tick comes at once and runs every poll. */
  hurried: boolean;
}

const clocks = new Map<number, Clock>();

function baseOf(intervalMs: number): number {
  return intervalMs % BASE_MS === 0 ? BASE_MS : intervalMs;
}

function fire(clock: Clock) {
  const now = Date.now();
  const previous = clock.tick;
  // A timer that came late (a suspended machine) still counts every tick it slept through.
  clock.tick += Math.max(1, Math.round((now - clock.last) / clock.base));
  clock.last = now;
  clock.timer = undefined;
  const all = clock.hurried;
  clock.hurried = false;
  for (const member of [...clock.members]) {
    // A run may stop another poll of the same tick.
    if (!clock.members.has(member)) continue;
    const { every } = member;
    if (all || Math.floor(clock.tick / every) > Math.floor(previous / every)) member.run();
  }
  schedule(clock);
}

// Plans the clock's next tick; a plan already made stands unless this one comes sooner.
function schedule(clock: Clock) {
  if (clock.timer === undefined) {
    // A clock that slept (its polls all waited) counts the ticks it slept through, unrun, so
    // that its polls keep to the ticks they had.
    const slept = Math.floor((Date.now() - clock.last) / clock.base);
    if (slept > 0) {
      clock.tick += slept;
      clock.last += slept * clock.base;
    }
  }
  let ticks = Infinity;
  for (const member of clock.members) {
    if (member.busy) continue;
    const { every } = member;
    ticks = Math.min(ticks, every - (clock.tick % every));
  }
  if (ticks === Infinity) return;
  if (clock.hurried) ticks = 1;
  const due = clock.last + ticks * clock.base;
  if (clock.timer !== undefined) {
    if (clock.due <= due) return;
    clearTimeout(clock.timer);
  }
  clock.due = due;
  clock.timer = setTimeout(() => fire(clock), Math.max(0, due - Date.now()));
}

interface Joined {
  leave(): void;
  /** Marks the poll's run as waiting for its reply, or done. */
  busy(waiting: boolean): void;
}

function join(intervalMs: number, run: () => void): Joined {
  const base = baseOf(intervalMs);
  let clock = clocks.get(base);
  if (!clock) {
    clock = { base, members: new Set(), tick: 0, last: Date.now(), due: 0, hurried: false };
    clocks.set(base, clock);
  }
  const member: Member = { every: Math.max(1, Math.round(intervalMs / base)), run, busy: false };
  const joined = clock;
  joined.members.add(member);
  schedule(joined);
  return {
    leave: () => {
      joined.members.delete(member);
      if (joined.members.size === 0 && clocks.get(base) === joined) {
        clearTimeout(joined.timer);
        joined.timer = undefined;
        clocks.delete(base);
      }
    },
    busy: (waiting) => {
      member.busy = waiting;
      if (!waiting && joined.members.has(member)) schedule(joined);
    },
  };
}

/**
 * Runs every poll at the next tick, whatever its interval: for an action that changes what
 * the polls read (a server started, a download begun), so that no view shows the old state
 * for a whole interval.
 */
export function pollSoon(): void {
  for (const clock of clocks.values()) {
    clock.hurried = true;
    schedule(clock);
  }
}

/**
 * What a poll's calls tell the back end (see `pollCommand`): how often the poll runs, and the
 * tag of the last reply it had to each call. The back end holds a call whose reply still
 * carries that tag, so a poll whose answers do not change sends nothing more.
 */
export interface PollContext {
  readonly everyMs: number;
  /** The tag of the last reply to each call, by command and arguments. */
  readonly tags: Map<string, string>;
  stopped: boolean;
  /** Run once when the poll stops. */
  readonly onStop: Set<() => void>;
}

let current: PollContext | undefined;

/** The poll whose run is calling, during the synchronous part of that run. */
export function currentPoll(): PollContext | undefined {
  return current;
}

function newContext(everyMs: number): PollContext {
  return { everyMs, tags: new Map(), stopped: false, onStop: new Set() };
}

function within<T>(context: PollContext, fn: () => T): T {
  const outer = current;
  current = context;
  try {
    return fn();
  } finally {
    current = outer;
  }
}

function stopContext(context: PollContext) {
  context.stopped = true;
  for (const handler of [...context.onStop]) handler();
  context.onStop.clear();
}

/**
 * Runs `fn` at once and then every `intervalMs`. A tick that comes while the previous run still
 * waits is skipped: the back end may hold a poll's calls until their answers change.
 */
export function startPolling(fn: () => unknown, intervalMs: number): PollHandle {
  const context = newContext(intervalMs);
  let pending = false;
  let joined: Joined | undefined;
  const run = () => {
    if (pending) return;
    let result: unknown;
    try {
      result = within(context, fn);
    } catch (error) {
      console.error(error);
      return;
    }
    if (!(result instanceof Promise)) return;
    pending = true;
    joined?.busy(true);
    result
      .catch((error: unknown) => console.error(error))
      .finally(() => {
        pending = false;
        joined?.busy(false);
      });
  };
  run();
  joined = join(intervalMs, run);
  if (pending) joined.busy(true);
  return {
    stop: () => {
      joined.leave();
      stopContext(context);
    },
  };
}

/**
 * A poll that never overlaps itself: a tick that comes while the previous run is still waiting
 * for its reply is skipped, so a slow back end never piles up calls. `live()` tells a run that
 * answers late whether the poll was stopped meanwhile, so it can drop its result.
 */
export function startSerialPolling(
  fn: (live: () => boolean) => unknown,
  intervalMs: number,
  { immediate = true }: { immediate?: boolean } = {},
): PollHandle {
  const context = newContext(intervalMs);
  let pending = false;
  let joined: Joined | undefined;
  const live = () => !context.stopped;
  const run = async () => {
    if (pending || context.stopped) return;
    pending = true;
    joined?.busy(true);
    try {
      await within(context, () => fn(live));
    } catch (error) {
      console.error(error);
    } finally {
      pending = false;
      joined?.busy(false);
    }
  };
  if (immediate) void run();
  joined = join(intervalMs, () => void run());
  if (pending) joined.busy(true);
  return {
    stop: () => {
      joined.leave();
      stopContext(context);
    },
  };
}
