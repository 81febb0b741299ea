// The add menu's steps: version lists with their installed marks, and adding a record.
import type { InstallableServiceType, ServiceData, ServiceType } from "@/types/records";
import {
  selectActiveEnvironment,
  useEnvironmentStore,
} from "@/stores/environment-store";
import { ipcCheckServiceInstalled, ipcGetServiceVersions } from "./commands/services";
import { errorText } from "./command-log";
import { FIXED_VERSION } from "./service-catalog";
import { createServiceData } from "./service-data-actions";
import { activateServiceData } from "./service-actions";
import { toast } from "./toast";

export interface VersionEntry {
  version: string;
  isDownloaded: boolean;
}

/** The versions of a type, each checked in turn; nothing when the list could not be read. */
export async function fetchVersionEntries(
  type: InstallableServiceType,
): Promise<VersionEntry[] | undefined> {
  try {
    const reply = await ipcGetServiceVersions(type);
    const versions = reply.success ? reply.data?.versions : undefined;
    if (!versions) {
      toast.error(`获取 ${type} 版本列表失败: ${reply.message || "未知错误"}`);
      return undefined;
    }
    const entries: VersionEntry[] = [];
    for (const { version } of versions) {
      const check = await ipcCheckServiceInstalled(type, version);
      entries.push({ version, isDownloaded: check.success && check.data?.installed === true });
    }
    return entries;
  } catch (error) {
    toast.error(`获取 ${type} 版本列表异常: ${errorText(error)}`);
    return undefined;
  }
}

export interface PendingDownload {
  serviceType: InstallableServiceType;
  version: string;
  serviceData: ServiceData;
}

/**
 * Adds a record of the chosen version. A downloaded version is activated at once when the
 * selected environment is the active one; otherwise the caller asks whether to download.
 */
export async function addInstallableService(
  type: InstallableServiceType,
  entry: VersionEntry,
): Promise<PendingDownload | undefined> {
  const created = await createServiceData(type, entry.version);
  if (!created) return undefined;
  if (!entry.isDownloaded) return { serviceType: type, version: entry.version, serviceData: created };
  const store = useEnvironmentStore.getState();
  const active = selectActiveEnvironment(store);
  if (active && store.selectedEnvironmentId === active.id) {
    await activateServiceData(active.id, created);
  }
  return undefined;
}

export function addFixedService(type: ServiceType): Promise<ServiceData | undefined> {
  return createServiceData(type, FIXED_VERSION);
}
