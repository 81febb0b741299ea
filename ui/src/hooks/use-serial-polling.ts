import { useEffect, useRef, type DependencyList } from "react";
import { startSerialPolling } from "@/lib/polling";

/**
 * Polls while `enabled`, one run at a time (see `startSerialPolling`). The poll restarts when
 * `deps` change and stops when the view is removed or `enabled` turns false; `fn` may change
 * freely and is read at each run.
 */
export function useSerialPolling(
  fn: (live: () => boolean) => unknown,
  intervalMs: number,
  enabled: boolean,
  deps: DependencyList,
  options: { immediate?: boolean } = {},
): void {
  const latest = useRef(fn);
  latest.current = fn;
  const immediate = options.immediate ?? true;
  useEffect(() => {
    if (!enabled) return;
    const handle = startSerialPolling((live) => latest.current(live), intervalMs, { immediate });
    return () => handle.stop();
  }, [enabled, intervalMs, immediate, ...deps]);
}
