import type { ServiceData } from "@/types/records";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcSetNpmRegistry = withCommandLog(
  "设置包管理器镜像源",
  (environmentId: string, serviceData: ServiceData, registry: string) =>
    invokeCommand("set_npm_registry", { environmentId, serviceData, registry }),
);
export const ipcSetNpmConfigPrefix = withCommandLog(
  "设置包管理器前缀",
  (environmentId: string, serviceData: ServiceData, configPrefix: string) =>
    invokeCommand("set_npm_config_prefix", { environmentId, serviceData, configPrefix }),
);
export const ipcSetPipIndexUrl = withCommandLog(
  "设置 pip 镜像源",
  (environmentId: string, serviceData: ServiceData, indexUrl: string) =>
    invokeCommand("set_pip_index_url", { environmentId, serviceData, indexUrl }),
);
export const ipcSetPipTrustedHost = withCommandLog(
  "设置 pip 信任主机",
  (environmentId: string, serviceData: ServiceData, trustedHost: string) =>
    invokeCommand("set_pip_trusted_host", { environmentId, serviceData, trustedHost }),
);
