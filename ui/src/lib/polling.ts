export interface PollHandle {
  stop(): void;
}

// Every poll of the page ticks on a shared clock: one timer for all the polls whose interval
// is a multiple of BASE_MS, so that the cards' and views' polls wake the page together and
// their calls travel in one message (`pollCommand`). A poll runs on the clock's ticks that are
// a multiple of its interval, wherever it joined: polls of one interval always run together
// (each wake-up of the window costs far more than the calls it carries), and the first
// periodic run of a poll comes one tick to one interval after it joined. An interval may be a
// function, read at each tick (a card polls faster while a download runs). Other intervals get
// a clock of their own.
const BASE_MS = 500;

export type PollInterval = number | (() => number);

interface Member {
  every: () => number;
  run: () => void;
}

interface Clock {
  timer?: ReturnType<typeof setInterval>;
  members: Set<Member>;
  tick: number;
  /** Set by `pollSoon`: the next tick runs every poll. */
  hurried: boolean;
}

const clocks = new Map<number, Clock>();

function baseOf(intervalMs: number): number {
  return intervalMs % BASE_MS === 0 ? BASE_MS : intervalMs;
}

function tick(clock: Clock) {
  clock.tick += 1;
  const all = clock.hurried;
  clock.hurried = false;
  for (const member of [...clock.members]) {
    // A run may stop another poll of the same tick.
    if (!clock.members.has(member)) continue;
    if (all || clock.tick % member.every() === 0) member.run();
  }
}

function join(interval: PollInterval, run: () => void): () => void {
  const intervalOf = typeof interval === "number" ? () => interval : interval;
  const base = baseOf(intervalOf());
  let clock = clocks.get(base);
  if (!clock) {
    const created: Clock = { members: new Set(), tick: 0, hurried: false };
    created.timer = setInterval(() => tick(created), base);
    clock = created;
    clocks.set(base, clock);
  }
  const member: Member = { every: () => Math.max(1, Math.round(intervalOf() / base)), run };
  const joined = clock;
  joined.members.add(member);
  return () => {
    joined.members.delete(member);
    if (joined.members.size === 0 && clocks.get(base) === joined) {
      clearInterval(joined.timer);
      clocks.delete(base);
    }
  };
}

/**
 * Runs every poll at the next tick, whatever its interval: for an action that changes what
 * the polls read (a server started, a download begun), so that no view shows the old state
 * for a whole interval.
 */
export function pollSoon(): void {
  for (const clock of clocks.values()) clock.hurried = true;
}

/** Runs `fn` at once and then every `intervalMs`; a run still pending does not delay the next. */
export function startPolling(fn: () => unknown, intervalMs: PollInterval): PollHandle {
  const run = () => {
    try {
      const result = fn();
      if (result instanceof Promise) result.catch((error: unknown) => console.error(error));
    } catch (error) {
      console.error(error);
    }
  };
  run();
  const leave = join(intervalMs, run);
  return { stop: leave };
}

/**
 * A poll that never overlaps itself: a tick that comes while the previous run is still waiting
 * for its reply is skipped, so a slow back end never piles up calls. `live()` tells a run that
 * answers late whether the poll was stopped meanwhile, so it can drop its result.
 */
export function startSerialPolling(
  fn: (live: () => boolean) => unknown,
  intervalMs: PollInterval,
  { immediate = true }: { immediate?: boolean } = {},
): PollHandle {
  let stopped = false;
  let pending = false;
  const live = () => !stopped;
  const run = async () => {
    if (pending || stopped) return;
    pending = true;
    try {
      await fn(live);
    } catch (error) {
      console.error(error);
    } finally {
      pending = false;
    }
  };
  if (immediate) void run();
  const leave = join(intervalMs, () => void run());
  return {
    stop: () => {
      stopped = true;
      leave();
    },
  };
}
