import type { Environment } from "@/types/records";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetAllEnvironments = withCommandLog("获取所有环境", () =>
  invokeCommand("get_all_environments"),
);
export const ipcCreateEnvironment = withCommandLog("创建环境", (environment: Environment) =>
  invokeCommand("create_environment", { environment }),
);
export const ipcSaveEnvironment = withCommandLog("保存环境", (environment: Environment) =>
  invokeCommand("save_environment", { environment }),
);
export const ipcDeleteEnvironment = withCommandLog("删除环境", (environment: Environment) =>
  invokeCommand("delete_environment", { environment }),
);
export const ipcActivateEnvironment = withCommandLog("激活环境", (environment: Environment) =>
  invokeCommand("activate_environment", { environment }),
);
export const ipcDeactivateEnvironment = withCommandLog("停用环境", (environment: Environment) =>
  invokeCommand("deactivate_environment", { environment }),
);
