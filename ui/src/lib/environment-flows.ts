// Activating and deactivating one environment with its services; used at start-up and by the
// environment panel's switch.
import type { Environment, PageEnvironment } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";
import {
  ipcActivateEnvironment,
  ipcDeactivateEnvironment,
} from "./commands/environments";
import { ipcGetEnvironmentAllServiceDatas } from "./commands/service-data";
import { pageConsole } from "./page-console";
import { activateServiceData, deactivateServiceData } from "./service-actions";

/** The record as the back end stores it: without the page-only service list. */
export function environmentRecord(environment: Environment | PageEnvironment): Environment {
  const { serviceDatas: _pageOnly, ...record } = environment as PageEnvironment;
  return record;
}

export async function deactivateEnvAndServDatas(environment: PageEnvironment) {
  const reply = await ipcDeactivateEnvironment(environmentRecord(environment));
  if (!reply.success) {
    pageConsole.log(`停用环境失败: ${reply.message}`);
    return reply;
  }
  const store = useEnvironmentStore.getState();
  store.setEnvironmentStatus(environment.id, "inactive");
  if (store.selectedEnvironmentId === environment.id) store.selectServiceData("");
  for (const serviceData of environment.serviceDatas) {
    const result = await deactivateServiceData(environment.id, serviceData);
    if (result.success) pageConsole.log("停用服务成功:", serviceData.type, serviceData.id);
  }
  return reply;
}

export async function activateEnvAndServDatas(environment: PageEnvironment) {
  const reply = await ipcActivateEnvironment(environmentRecord(environment));
  if (!reply.success) {
    pageConsole.error(`激活环境失败: ${reply.message}`);
    return reply;
  }
  useEnvironmentStore.getState().setEnvironmentStatus(environment.id, "active");
  const services = await ipcGetEnvironmentAllServiceDatas(environment.id);
  pageConsole.log("[activateEnvAndServDatas]获取环境服务数据:", services);
  const list = services.success ? services.data?.serviceDatas : undefined;
  if (Array.isArray(list)) {
    for (const serviceData of list) {
      const result = await activateServiceData(environment.id, serviceData);
      if (result.success) pageConsole.log("激活服务成功:", serviceData.type, serviceData.id);
    }
  }
  return reply;
}
