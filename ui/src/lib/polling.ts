export interface PollHandle {
  stop(): void;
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
  const timer = setInterval(run, intervalMs);
  return { stop: () => clearInterval(timer) };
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
  const timer = setInterval(() => void run(), intervalMs);
  return {
    stop: () => {
      stopped = true;
      clearInterval(timer);
    },
  };
}
