import type { CreateServiceDataRequest, ServiceData } from "@/types/records";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetEnvironmentAllServiceDatas = withCommandLog(
  "获取环境所有服务数据",
  (environmentId: string) => invokeCommand("get_environment_all_service_datas", { environmentId }),
);
export const ipcCreateServiceData = withCommandLog(
  "创建服务数据",
  (environmentId: string, request: CreateServiceDataRequest) =>
    invokeCommand("create_service_data", { environmentId, request }),
);
/** `fields`: save only these fields of the copy into the stored record (see command-table). */
export const ipcSaveServiceData = withCommandLog(
  "保存服务数据",
  (environmentId: string, serviceData: ServiceData, fields?: string[]) =>
    invokeCommand(
      "save_service_data",
      fields === undefined ? { environmentId, serviceData } : { environmentId, serviceData, fields },
    ),
);
export const ipcGetRemovalDataFolders = withCommandLog(
  "获取将删除的数据目录",
  (environmentId: string, serviceData?: ServiceData) =>
    invokeCommand(
      "get_removal_data_folders",
      serviceData === undefined ? { environmentId } : { environmentId, serviceData },
    ),
);
export const ipcDeleteServiceData = withCommandLog(
  "删除服务数据",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("delete_service_data", { environmentId, serviceData }),
);
export const ipcActiveServiceData = withCommandLog(
  "激活服务数据",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("active_service_data", { environmentId, serviceData }),
);
export const ipcDeactiveServiceData = withCommandLog(
  "停用服务数据",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("deactive_service_data", { environmentId, serviceData }),
);
