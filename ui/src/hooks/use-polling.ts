import { useEffect, useRef, type DependencyList } from "react";
import { startPolling } from "@/lib/polling";

/**
 * Polls while the view is shown. The poll restarts when `deps` change (the record's id, type
 * or version it polls for) and stops when the view is removed. `fn` may change freely.
 */
export function usePolling(fn: () => unknown, intervalMs: number, deps: DependencyList): void {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    const handle = startPolling(() => latest.current(), intervalMs);
    return () => handle.stop();
  }, [intervalMs, ...deps]);
}
