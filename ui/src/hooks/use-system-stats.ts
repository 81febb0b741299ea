import { useEffect, useRef, useState } from "react";
import { getSystemInfo } from "@/lib/commands/system";
import { startPolling } from "@/lib/polling";
import { deriveSystemStats, type NetworkSample, type SystemStats } from "@/lib/system-stats";

export const SYSTEM_POLL_MS = 2000;

/**
 * Polls the system figures every two seconds while the view is shown; the poll restarts at
 * once when `restartKey` (the selected environment) changes. Replies that arrive after the
 * poll stopped are dropped. The network sample outlives restarts, not the view.
 */
export function useSystemStats(restartKey: string): SystemStats | undefined {
  const [stats, setStats] = useState<SystemStats>();
  const sample = useRef<NetworkSample | undefined>(undefined);
  useEffect(() => {
    let live = true;
    const fetchOnce = async () => {
      let reply;
      try {
        reply = await getSystemInfo();
      } catch (error) {
        if (live) console.error("Failed to fetch system info:", error);
        return;
      }
      if (!live || !reply) return;
      if (!reply.success || !reply.data) {
        console.error("getSystemInfo failed:", reply.message);
        return;
      }
      const next = deriveSystemStats(reply.data, sample.current, Date.now());
      sample.current = next.sample;
      setStats(next.stats);
    };
    const handle = startPolling(fetchOnce, SYSTEM_POLL_MS);
    return () => {
      live = false;
      handle.stop();
    };
  }, [restartKey]);
  return stats;
}
