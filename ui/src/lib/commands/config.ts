import type { AppConfig } from "@/types/records";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetAppConfig = withCommandLog("获取系统设置", () => invokeCommand("get_app_config"));

export const ipcSetAppConfig = withCommandLog("更新系统设置", (appConfig: AppConfig) =>
  invokeCommand("set_app_config", { appConfig }),
);

export const ipcOpenAppConfigFolder = withCommandLog("打开应用配置文件夹", () =>
  invokeCommand("open_app_config_folder"),
);
