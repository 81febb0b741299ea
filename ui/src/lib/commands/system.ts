import type { ServiceData } from "@/types/records";
import type { SystemInfo } from "@/types/system-info";
import type { CommandResponse } from "@/types/replies";
import { invokeCommand, pollCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetSystemInfo = withCommandLog(
  "获取系统信息",
  () => pollCommand("get_system_info"),
  true,
);
export const ipcGetServiceResourceUsage = withCommandLog(
  "获取服务资源使用情况",
  (environmentId: string, serviceDatas: ServiceData[]) =>
    pollCommand("get_service_resource_usage", { environmentId, serviceDatas }),
  true,
);
export const ipcOpenTerminal = withCommandLog("打开终端", () => invokeCommand("open_terminal"));
export const ipcListTerminals = withCommandLog("获取可用终端", () => invokeCommand("list_terminals"));
export const ipcToggleDevTools = withCommandLog("切换开发者工具", () =>
  invokeCommand("toggle_dev_tools"),
);
export const ipcQuitApp = withCommandLog("退出应用程序", () => invokeCommand("quit_app"));
export const ipcOpenSystemEnvSettings = withCommandLog("打开系统环境变量设置", () =>
  invokeCommand("open_system_env_settings"),
);
export const ipcOpenFolderDialog = withCommandLog(
  "选择文件夹",
  (options: { title?: string; defaultPath?: string }) =>
    invokeCommand("open_folder_dialog", options),
);
export const ipcOpenInFileManager = withCommandLog("在文件管理器中打开", (path: string) =>
  invokeCommand("open_in_file_manager", { path }),
);

/**
 * `get_system_info` answers the bare record; callers get the usual envelope. A failure object
 * (a broken lock) passes through as it is.
 */
export async function getSystemInfo(): Promise<CommandResponse<SystemInfo>> {
  const reply = await ipcGetSystemInfo();
  if (reply === null || reply === undefined || isEmptyObject(reply)) {
    return { success: false, message: "Empty response from ipcGetSystemInfo", data: null };
  }
  if ("success" in reply && reply.success === false) {
    return { success: false, message: reply.message ?? "", data: null };
  }
  return { success: true, message: "", data: reply as SystemInfo };
}

function isEmptyObject(value: object): boolean {
  return Object.keys(value).length === 0;
}

export async function openTerminal(): Promise<unknown> {
  const reply = await ipcOpenTerminal();
  if (reply.success) return (reply as { data?: unknown }).data;
  throw new Error(reply.message || "Failed to open terminal");
}

/** The record of a failed open_terminal: its reply already starts with "打开终端失败". */
export function terminalFailure(reason: string): string {
  return reason.startsWith("打开终端失败") ? reason : `打开终端失败: ${reason}`;
}

export const toggleDevTools = () => ipcToggleDevTools();
export const quitApp = () => ipcQuitApp();

export async function openFolderInFinder(path: string): Promise<void> {
  await ipcOpenInFileManager(path);
}

export function selectFolder(options?: { title?: string; defaultPath?: string }) {
  const args: { title?: string; defaultPath?: string } = {};
  if (options?.title !== undefined) args.title = options.title;
  if (options?.defaultPath !== undefined) args.defaultPath = options.defaultPath;
  return ipcOpenFolderDialog(args);
}
