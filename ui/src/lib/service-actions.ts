// Turning one service record on and off, keeping the page's copy in step with the back end.
import type { ServiceData } from "@/types/records";
import { isInstallableType } from "@/types/records";
import type { LooseResponse } from "@/types/replies";
import { useEnvironmentStore } from "@/stores/environment-store";
import { ipcActiveServiceData, ipcDeactiveServiceData } from "./commands/service-data";
import { ipcCheckServiceInstalled } from "./commands/services";
import { pageConsole } from "./page-console";

/** An installable record is activated only when its version is installed. */
export async function activateServiceData(
  environmentId: string,
  serviceData: ServiceData,
): Promise<LooseResponse> {
  if (isInstallableType(serviceData.type)) {
    const check = await ipcCheckServiceInstalled(serviceData.type, serviceData.version);
    if (!check?.success || check.data?.installed !== true) {
      pageConsole.warn("尝试激活未安装的服务，已跳过:", serviceData.type, serviceData.version);
      return { success: false, message: "服务未安装", data: null };
    }
  }
  const reply = await ipcActiveServiceData(environmentId, serviceData);
  if (reply.success) {
    useEnvironmentStore.getState().setServiceDataStatus(environmentId, serviceData.id, "active");
  }
  return reply;
}

export async function deactivateServiceData(
  environmentId: string,
  serviceData: ServiceData,
): Promise<LooseResponse> {
  const reply = await ipcDeactiveServiceData(environmentId, serviceData);
  if (reply.success) {
    useEnvironmentStore.getState().setServiceDataStatus(environmentId, serviceData.id, "inactive");
  } else {
    pageConsole.error("停用服务失败:", reply.message);
  }
  return reply;
}
