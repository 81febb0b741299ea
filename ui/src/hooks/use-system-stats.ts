import { useEffect, useRef, useState } from "react";
import { getSystemInfo, ipcGetServiceResourceUsage } from "@/lib/commands/system";
import { startPolling } from "@/lib/polling";
import { deriveSystemStats, type NetworkSample, type SystemStats } from "@/lib/system-stats";
import { isRunnableType, type ServiceData } from "@/types/records";
import type { ServerUsage } from "@/types/system-info";

export const SYSTEM_POLL_MS = 2000;

export interface DashboardFigures {
  stats: SystemStats | undefined;
  /** The environment's running servers; undefined until the first answer. */
  servers: ServerUsage[] | undefined;
}

/**
 * Polls the system figures, and what the environment's running servers use, every two seconds
 * while the view is shown; the poll restarts at once when `environmentId` changes. Both calls
 * of a tick leave together (one message). Replies that arrive after the poll stopped are
 * dropped. The network sample outlives restarts, not the view.
 */
export function useSystemStats(environmentId: string, records: ServiceData[] = []): DashboardFigures {
  const [stats, setStats] = useState<SystemStats>();
  const [servers, setServers] = useState<ServerUsage[]>();
  const sample = useRef<NetworkSample | undefined>(undefined);
  const latestRecords = useRef(records);
  latestRecords.current = records;
  useEffect(() => {
    let live = true;
    // Another environment's servers are not this one's: none are listed until it answers.
    setServers(undefined);
    const fetchStats = async () => {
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
    const fetchServers = async () => {
      const serverRecords = latestRecords.current.filter((r) => isRunnableType(r.type));
      if (environmentId === "" || serverRecords.length === 0) {
        setServers((shown) => (shown?.length === 0 ? shown : []));
        return;
      }
      const reply = await ipcGetServiceResourceUsage(environmentId, serverRecords).catch(() => undefined);
      // A failed poll leaves the list as it was; the next tick asks again. An unchanged list
      // keeps its identity, so that nothing is drawn again for it.
      if (!live || !reply?.success || !reply.data) return;
      const next = reply.data.services;
      setServers((shown) => (shown && JSON.stringify(shown) === JSON.stringify(next) ? shown : next));
    };
    const handle = startPolling(() => Promise.all([fetchStats(), fetchServers()]), SYSTEM_POLL_MS);
    return () => {
      live = false;
      handle.stop();
    };
  }, [environmentId]);
  return { stats, servers };
}
