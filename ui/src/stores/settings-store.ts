// Page settings (web view storage) and the application configuration (the back end's file).
import { create } from "zustand";
import type { AppSettings } from "@/types/app-settings";
import type { AppConfig } from "@/types/records";
import type { CommandResponse } from "@/types/replies";
import { ipcGetAppConfig, ipcOpenAppConfigFolder, ipcSetAppConfig } from "@/lib/commands/config";
import { loadAppSettings, mergeAppSettings, saveAppSettings } from "@/lib/settings-storage";
import { applyTheme } from "@/lib/theme";
import { toast } from "@/lib/toast";
import { logError, logInfo } from "./log-store";

/** A data-root move under way: bytes copied of the total (0 of 0 until the first report). */
export interface DataRootMove {
  copied: number;
  total: number;
}

interface SettingsState {
  appSettings: AppSettings | undefined;
  systemSettings: AppConfig | undefined;
  dataRootMove: DataRootMove | null;
}

export const useSettingsStore = create<SettingsState>()(() => ({
  appSettings: undefined,
  systemSettings: undefined,
  dataRootMove: null,
}));

export function initAppSettings(): AppSettings {
  const appSettings = loadAppSettings();
  useSettingsStore.setState({ appSettings });
  applyTheme(appSettings.theme);
  logInfo("初始化应用设置完成");
  return appSettings;
}

export async function initSystemSettings(): Promise<AppConfig | undefined> {
  const reply = await ipcGetAppConfig();
  const appConfig = reply.success ? reply.data?.appConfig : undefined;
  if (appConfig) {
    useSettingsStore.setState({ systemSettings: appConfig });
    logInfo("初始化系统设置完成");
    return appConfig;
  }
  logError("初始化系统设置失败");
  return undefined;
}

export function updateAppSettings(partial: AppSettings): AppSettings {
  const next = mergeAppSettings(useSettingsStore.getState().appSettings, partial);
  useSettingsStore.setState({ appSettings: next });
  saveAppSettings(next);
  if (partial.theme !== undefined) {
    console.log("应用主题:", partial.theme);
    applyTheme(partial.theme);
  }
  return next;
}

/**
 * Sends the whole merged configuration; the page's copy changes only when the back end accepted
 * it. Answers the reply, or nothing when no configuration was ever loaded.
 */
export async function updateSystemSettings(
  partial: Partial<AppConfig>,
): Promise<CommandResponse<{ appConfig?: AppConfig; shellProfiles?: string }> | undefined> {
  const current = useSettingsStore.getState().systemSettings;
  if (!current) {
    toast.error("系统设置未初始化，无法更新");
    return undefined;
  }
  const next: AppConfig = { ...current, ...partial };
  const reply = await ipcSetAppConfig(next);
  if (reply.success) useSettingsStore.setState({ systemSettings: next });
  return reply;
}

export async function openAppConfigFolder(): Promise<void> {
  const reply = await ipcOpenAppConfigFolder();
  if (!reply.success) toast.error(`打开配置文件夹失败: ${reply.message}`);
}
