export interface PollHandle {
  stop(): void;
}

// Every poll of the page ticks on a shared clock: one timer for all the polls whose interval
// is a multiple of BASE_MS, so that the cards' and views' polls wake the page together and
// their calls travel in one message (`pollCommand`). A poll runs every `intervalMs / BASE_MS`
// ticks, counted from when it joined; its first periodic run may thus come up to one tick
// early. Other intervals get a clock of their own.
const BASE_MS = 500;

interface Member {
  every: number;
  count: number;
  run: () => void;
}

interface Clock {
  timer: ReturnType<typeof setInterval>;
  members: Set<Member>;
}

const clocks = new Map<number, Clock>();

function join(intervalMs: number, run: () => void): () => void {
  const base = intervalMs % BASE_MS === 0 ? BASE_MS : intervalMs;
  let clock = clocks.get(base);
  if (!clock) {
    const members = new Set<Member>();
    const timer = setInterval(() => {
      for (const member of [...members]) {
        // A run may stop another poll of the same tick.
        if (!members.has(member)) continue;
        member.count += 1;
        if (member.count % member.every === 0) member.run();
      }
    }, base);
    clock = { timer, members };
    clocks.set(base, clock);
  }
  const member: Member = { every: intervalMs / base, count: 0, run };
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

/** Runs `fn` at once and then every `intervalMs`; a run still pending does not delay the next. */
export function startPolling(fn: () => unknown, intervalMs: number): PollHandle {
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
  intervalMs: number,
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
