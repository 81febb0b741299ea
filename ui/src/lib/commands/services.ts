// Generic wrappers of the commands whose names carry the service type.
import type {
  InstallableServiceType,
  RunnableServiceType,
  ServiceData,
  ServiceType,
} from "@/types/records";
import { invokeCommand, pollCommand } from "../bridge";
import { withCommandLog } from "../command-log";

type RunnableRecord = ServiceData & { type: RunnableServiceType };

export const ipcStartService = withCommandLog(
  "启动服务数据",
  (environmentId: string, serviceData: RunnableRecord) =>
    invokeCommand(`start_${serviceData.type}_service` as const, { environmentId, serviceData }),
);
export const ipcStopService = withCommandLog(
  "停止服务数据",
  (environmentId: string, serviceData: RunnableRecord) =>
    invokeCommand(`stop_${serviceData.type}_service` as const, { environmentId, serviceData }),
);
export const ipcRestartService = withCommandLog(
  "重启服务数据",
  (environmentId: string, serviceData: RunnableRecord) =>
    invokeCommand(`restart_${serviceData.type}_service` as const, { environmentId, serviceData }),
);
export const ipcGetServiceStatus = withCommandLog(
  "获取服务状态",
  (environmentId: string, serviceData: RunnableRecord) =>
    pollCommand(`get_${serviceData.type}_service_status` as const, {
      environmentId,
      serviceData,
    }),
  true,
);

export const ipcGetServiceVersions = withCommandLog(
  "获取服务版本列表",
  (type: InstallableServiceType) => invokeCommand(`get_${type}_versions` as const),
);
export const ipcCheckServiceInstalled = withCommandLog(
  "检查服务是否已安装",
  (type: InstallableServiceType, version: string) =>
    pollCommand(`check_${type}_installed` as const, { version }),
  true,
);
export const ipcDownloadService = withCommandLog(
  "下载服务",
  (type: InstallableServiceType, version: string) =>
    invokeCommand(`download_${type}` as const, { version }),
);
export const ipcCancelServiceDownload = withCommandLog(
  "取消服务下载",
  (type: InstallableServiceType, version: string) =>
    invokeCommand(`cancel_download_${type}` as const, { version }),
);
export const ipcGetServiceDownloadProgress = withCommandLog(
  "获取服务下载进度",
  (type: InstallableServiceType, version: string) =>
    pollCommand(`get_${type}_download_progress` as const, { version }),
  true,
);

export const ipcGetAllInstalledServices = withCommandLog("获取所有已安装服务", () =>
  invokeCommand("get_all_installed_services"),
);
export const ipcGetServiceSize = withCommandLog(
  "获取服务大小",
  (serviceType: ServiceType, version: string) =>
    invokeCommand("get_service_size", { serviceType, version }),
);
