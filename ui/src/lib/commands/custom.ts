import type { ServiceData } from "@/types/records";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcUpdateCustomServicePaths = withCommandLog(
  "更新自定义服务路径配置",
  (environmentId: string, serviceData: ServiceData, oldPaths: string[], paths: string[]) =>
    invokeCommand("update_custom_service_paths", { environmentId, serviceData, oldPaths, paths }),
);
export const ipcUpdateCustomServiceEnvVars = withCommandLog(
  "更新自定义服务环境变量配置",
  (
    environmentId: string,
    serviceData: ServiceData,
    oldEnvVars: Record<string, string>,
    envVars: Record<string, string>,
  ) =>
    invokeCommand("update_custom_service_env_vars", {
      environmentId,
      serviceData,
      oldEnvVars,
      envVars,
    }),
);
