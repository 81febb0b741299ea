import { useEffect, useRef, useState } from "react";
import { startPolling, startSerialPolling } from "@/lib/polling";
import {
  CARD_POLL_INTERVAL_MS,
  pollInstallState,
  pollRunState,
  type ServiceInstallState,
} from "@/lib/service-card-state";
import { isInstallableType, isRunnableType, type ServiceData, type ServiceStatus } from "@/types/records";

/**
 * The two polls of a card: install state (installable types, at once and every 500 ms) and run
 * state (servers, every 500 ms from 500 ms on). Both stop when the card goes away and restart
 * when the record's id, type or version changes; a rejected poll leaves the state as it was.
 */
export function useServiceCardPolls(environmentId: string, serviceData: ServiceData) {
  const [installState, setInstallState] = useState<ServiceInstallState>("unknown");
  const [progress, setProgress] = useState(0);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const [runState, setRunState] = useState<ServiceStatus>("unknown");
  const latest = useRef({ environmentId, serviceData });
  latest.current = { environmentId, serviceData };
  const { id, type, version } = serviceData;

  useEffect(() => {
    setInstallState("unknown");
    setProgress(0);
    setFailure(undefined);
    if (!isInstallableType(type)) return;
    let live = true;
    let sawTask = false;
    const handle = startPolling(async () => {
      const result = await pollInstallState(type, version, () => live, !sawTask).catch(() => undefined);
      if (!live || !result) return;
      sawTask = result.progress !== undefined;  // only a task's answer carries a progress
      setInstallState(result.state);
      if (result.progress !== undefined) setProgress(result.progress);
      setFailure(result.error);
    }, CARD_POLL_INTERVAL_MS);
    return () => {
      live = false;
      handle.stop();
    };
  }, [id, type, version]);

  useEffect(() => {
    setRunState("unknown");
    if (!isRunnableType(type)) return;
    // One status call at a time: a slow back end must not pile up calls.
    const handle = startSerialPolling(
      async (live) => {
        const { environmentId: envId, serviceData: record } = latest.current;
        const state = await pollRunState(envId, record).catch(() => undefined);
        if (live() && state) setRunState(state);
      },
      CARD_POLL_INTERVAL_MS,
      { immediate: false },
    );
    return () => handle.stop();
  }, [id, type, version]);

  return { installState, progress, runState, failure };
}
