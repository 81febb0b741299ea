// What a service card shows: its install state from the download and installed polls, its run
// state from the status poll, and the status line built from both.
import type { RecordStatus, ServiceData, ServiceStatus } from "@/types/records";
import type { DownloadStatus } from "@/types/downloads";
import type { LooseResponse } from "@/types/replies";
import {
  ipcCheckServiceInstalled,
  ipcGetServiceDownloadProgress,
  ipcGetServiceStatus,
} from "./commands/services";
import { isInstallableType, isRunnableType } from "@/types/records";

export type ServiceInstallState = "unknown" | "notinstalled" | DownloadStatus;

export const CARD_POLL_INTERVAL_MS = 500;

export interface InstallPollResult {
  state: ServiceInstallState;
  progress?: number;
  /** Why a failed task failed, as the back end wrote it. */
  error?: string;
}

/**
 * One install-state poll: the download task when there is one, else the installed check.
 * `checkAlongside` sends the check in the same message as the progress call instead of after
 * its answer, for a card whose last poll found no task (nearly always so): each message wakes
 * both of the window's processes, which costs them far more than the check itself. The check's
 * answer is then read only when there is no task, as it would have been.
 */
export async function pollInstallState(
  type: string,
  version: string,
  stillWanted: () => boolean = () => true,
  checkAlongside = false,
): Promise<InstallPollResult> {
  if (!isInstallableType(type)) return { state: "unknown" };
  const progressCall = ipcGetServiceDownloadProgress(type, version);
  const earlyCheck = checkAlongside ? ipcCheckServiceInstalled(type, version) : undefined;
  earlyCheck?.catch(() => {});
  const progress = await progressCall;
  const task = progress?.success ? progress.data?.task : undefined;
  if (task) {
    const result: InstallPollResult = { state: task.status, progress: task.progress };
    if (task.status === "failed" && task.error_message) result.error = task.error_message;
    return result;
  }
  // The card may have gone while the first answer was on its way.
  if (!stillWanted()) return { state: "unknown" };
  const check = await (earlyCheck ?? ipcCheckServiceInstalled(type, version));
  if (check?.success && check.data) {
    return { state: check.data.installed === true ? "installed" : "notinstalled" };
  }
  return { state: "unknown" };
}

/**
 * One run-state poll. MySQL, MariaDB and PostgreSQL answer only `isRunning`; their cards read it
 * as "running" or "stopped" so that they show a run state like the others.
 */
export async function pollRunState(
  environmentId: string,
  serviceData: ServiceData,
): Promise<ServiceStatus | undefined> {
  const type = serviceData.type;
  if (!isRunnableType(type)) return undefined;
  const reply = (await ipcGetServiceStatus(environmentId, { ...serviceData, type })) as LooseResponse<{
    status?: ServiceStatus;
    isRunning?: boolean;
  }>;
  const data = reply?.success ? reply.data : undefined;
  if (!data) return undefined;
  if (typeof data.status === "string") return data.status;
  if (typeof data.isRunning === "boolean") return data.isRunning ? "running" : "stopped";
  return undefined;
}

export type Tone = "success" | "muted" | "danger";
export interface StatusPart {
  text: string;
  tone: Tone;
}

const INSTALL_TONES: Partial<Record<ServiceInstallState, Tone>> = {
  notinstalled: "muted",
  cancelled: "muted",
  pending: "success",
  downloading: "success",
  downloaded: "success",
  installing: "success",
  failed: "danger",
};

const RUN_TONES: Record<ServiceStatus, Tone> = {
  running: "success",
  stopped: "muted",
  error: "danger",
  unknown: "muted",
};

export function isInProgress(state: ServiceInstallState): boolean {
  return (
    state === "pending" || state === "downloading" || state === "downloaded" || state === "installing"
  );
}

export function isServiceInstalled(type: string, state: ServiceInstallState): boolean {
  return !isInstallableType(type) || state === "installed";
}

/** The parts of the card's status line, in order. */
export function statusLine(
  serviceData: Pick<ServiceData, "type"> & { status: RecordStatus | "unknown" },
  installState: ServiceInstallState,
  runState: ServiceStatus,
): StatusPart[] {
  const installTone = INSTALL_TONES[installState];
  if (installTone) return [{ text: installState, tone: installTone }];
  if (!isServiceInstalled(serviceData.type, installState)) return [];
  const parts: StatusPart[] = [
    { text: serviceData.status, tone: serviceData.status === "active" ? "success" : "muted" },
  ];
  if (isRunnableType(serviceData.type) && serviceData.status === "active" && runState !== "unknown") {
    parts.push({ text: `· ${runState}`, tone: RUN_TONES[runState] });
  }
  return parts;
}
