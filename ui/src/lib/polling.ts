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
