// The settings dialog's flows: the assistant's fields with the key in the keychain, the
// data-root change and quitting.
import type { AiProvider, AiSettings } from "@/types/app-settings";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { isRunnableType } from "@/types/records";
import type { InstalledService } from "@/types/system-info";
import { useEnvironmentStore } from "@/stores/environment-store";
import { updateAppSettings, updateSystemSettings, useSettingsStore } from "@/stores/settings-store";
import { ipcGetAiApiKey, ipcSetAiApiKey } from "./commands/ai-key";
import {
  ipcGetAllInstalledServices,
  ipcGetServiceSize,
  ipcGetServiceStatus,
  ipcStopService,
} from "./commands/services";
import { ipcGetEnvironmentAllServiceDatas } from "./commands/service-data";
import { quitApp, selectFolder } from "./commands/system";
import { listenEvent } from "./bridge";
import { errorText } from "./command-log";
import { resolveAppSettings } from "./settings-storage";
import { toast } from "./toast";

export const PROVIDER_DEFAULTS: Record<AiProvider, { baseUrl: string; model: string }> = {
  openai: { baseUrl: "https://api.openai.com/v1", model: "gpt-3.5-turbo" },
  deepseek: { baseUrl: "https://api.deepseek.com/v1", model: "deepseek-chat" },
};

/** The assistant's fields while the dialog edits them; the key lives in memory only. */
export interface AiFields extends AiSettings {
  apiKey: string;
}

/** From the stored settings (defaults for missing fields) and the keychain. */
export async function loadAiFields(): Promise<AiFields> {
  const ai = resolveAppSettings(useSettingsStore.getState().appSettings).ai;
  let apiKey = "";
  try {
    const reply = await ipcGetAiApiKey();
    if (reply.success) apiKey = reply.data?.apiKey ?? "";
  } catch {
    // Recorded by the wrapper; the field stays empty.
  }
  return { ...ai, apiKey };
}

/**
 * Stores the page settings with the assistant's fields and hands the key to the keychain.
 * "设置已保存" only when every part succeeded; answers whether it did.
 */
export async function saveAiSettings(fields: AiFields): Promise<boolean> {
  const { apiKey, ...ai } = fields;
  try {
    const stored = useSettingsStore.getState().appSettings;
    if (stored) updateAppSettings({ ...stored, ai });
    const reply = await ipcSetAiApiKey({ apiKey: apiKey === "" ? null : apiKey });
    if (!reply.success) {
      toast.error(`保存设置失败: ${reply.message || "未知错误"}`);
      return false;
    }
  } catch (error) {
    toast.error(`保存设置失败: ${errorText(error)}`);
    return false;
  }
  toast.success("设置已保存");
  return true;
}

function activeNames(environments: readonly PageEnvironment[]): string[] {
  return environments.filter((env) => env.status === "active").map((env) => env.name);
}

/** The back end's progress reports of a move, into the store until the move has ended. */
async function whileMoving<T>(move: () => Promise<T>): Promise<T> {
  useSettingsStore.setState({ dataRootMove: { copied: 0, total: 0 } });
  const unlisten = listenEvent("data-root-move-progress", ({ copied, total }) => {
    if (useSettingsStore.getState().dataRootMove) useSettingsStore.setState({ dataRootMove: { copied, total } });
  });
  try {
    return await move();
  } finally {
    unlisten();
    useSettingsStore.setState({ dataRootMove: null });
  }
}

/** After a move the stored records name the new root: the page's copies are read again. */
async function readRecordsAgain(): Promise<void> {
  for (const { id } of useEnvironmentStore.getState().environments) {
    const reply = await ipcGetEnvironmentAllServiceDatas(id);
    const list = reply.success ? reply.data?.serviceDatas : undefined;
    if (Array.isArray(list)) useEnvironmentStore.getState().setServiceDatas(id, list);
  }
}

/**
 * Applies a data root (picked or typed). A move is refused while an environment is active
 * or another move is under way; the back end refuses a root inside the old one, a running
 * server or a full disk, and its message is shown. The window stays usable meanwhile: the
 * back end copies off the main thread and reports its progress.
 */
export async function applyDataRoot(path: string): Promise<void> {
  const { systemSettings, dataRootMove } = useSettingsStore.getState();
  if (dataRootMove) {
    toast.error("数据正在迁移中，请等待迁移完成");
    return;
  }
  const current = systemSettings?.quomaFolder ?? "";
  const changed = path !== current;
  if (changed) {
    const names = activeNames(useEnvironmentStore.getState().environments);
    if (names.length > 0) {
      toast.error(`无法迁移数据，以下环境正在运行中: ${names.join(", ")}。请先停止所有环境。`);
      return;
    }
    toast.info("正在迁移数据到新路径...");
  }
  const update = () => updateSystemSettings({ quomaFolder: path });
  const reply = changed ? await whileMoving(update) : await update();
  if (reply?.success) {
    if (changed) await readRecordsAgain();
    toast.success(changed ? "文件夹路径已更新，数据已迁移完成" : "文件夹路径已确认");
    const profiles = reply.data?.shellProfiles;
    if (profiles) toast.warning(`终端配置未能改为新数据目录，请重新激活环境: ${profiles}`);
  } else if (reply) {
    toast.error(reply.message || "设置失败");
  }
}

export async function pickDataRoot(): Promise<void> {
  try {
    const current = useSettingsStore.getState().systemSettings?.quomaFolder;
    const reply = await selectFolder({
      title: "选择 .quoma 数据文件夹",
      ...(current ? { defaultPath: current } : {}),
    });
    const path = reply.success ? (reply.data as { path?: unknown } | null)?.path : undefined;
    if (typeof path !== "string" || path === "") return;
    await applyDataRoot(path);
  } catch (error) {
    console.error("选择文件夹失败:", error);
    toast.error("选择文件夹失败");
  }
}

function reportsRunning(data: unknown): boolean {
  if (!data || typeof data !== "object") return false;
  const { isRunning, status } = data as { isRunning?: unknown; status?: unknown };
  return isRunning === true || status === "running";
}

/** Stops every running server of every environment, one after the other. */
export async function stopRunningServers(environments: readonly PageEnvironment[]): Promise<void> {
  for (const environment of environments) {
    for (const record of environment.serviceDatas) {
      const type = record.type;
      if (!isRunnableType(type)) continue;
      const server: ServiceData & { type: typeof type } = { ...record, type };
      try {
        const status = await ipcGetServiceStatus(environment.id, server);
        if (status?.success && reportsRunning(status.data)) {
          await ipcStopService(environment.id, server);
        }
      } catch (error) {
        // One server that cannot be stopped does not keep the application open.
        console.error("停止服务失败:", error);
      }
    }
  }
}

export async function quitApplication(): Promise<void> {
  try {
    if (useSettingsStore.getState().systemSettings?.stopAllServicesOnExit === true) {
      await stopRunningServers(useEnvironmentStore.getState().environments);
    }
    await quitApp();
  } catch (error) {
    console.error("退出应用程序失败:", error);
    toast.error("退出应用程序失败");
  }
}

export interface InstalledServiceRow extends InstalledService {
  size: number;
  sizeFormatted: string;
}

/** The installed versions with their sizes, measured one after the other. */
export async function loadInstalledServices(): Promise<InstalledServiceRow[]> {
  const reply = await ipcGetAllInstalledServices();
  const services = reply.success ? (reply.data?.services ?? []) : [];
  const rows: InstalledServiceRow[] = [];
  for (const service of services) {
    const size = await ipcGetServiceSize(service.type as ServiceData["type"], service.version);
    const data = (size.data ?? {}) as { size?: unknown; sizeFormatted?: unknown };
    rows.push({
      ...service,
      size: typeof data.size === "number" ? data.size : 0,
      sizeFormatted: typeof data.sizeFormatted === "string" ? data.sizeFormatted : "",
    });
  }
  return rows;
}
