// What a service card's buttons do, with their notifications.
import type { PageEnvironment, ServiceData } from "@/types/records";
import { isInstallableType } from "@/types/records";
import { selectSelectedEnvironment, useEnvironmentStore } from "@/stores/environment-store";
import { ipcCancelServiceDownload } from "./commands/services";
import { activateServiceData, deactivateServiceData } from "./service-actions";
import { errorText } from "./command-log";
import { deleteServiceData, saveRecordFields } from "./service-data-actions";
import { holdsServerData, removalFolders } from "./removal-question";
import { startServiceDownload } from "./service-download";
import { toast } from "./toast";

const orUnknown = (message: string | undefined) => message || "未知错误";

export async function downloadFromCard(serviceData: ServiceData): Promise<void> {
  if (!useEnvironmentStore.getState().selectedEnvironmentId) {
    toast.error("没有选中的环境");
    return;
  }
  if (!isInstallableType(serviceData.type)) return;
  // Answers when the download has ended; the card's poll shows the progress meanwhile.
  await startServiceDownload(serviceData.type, serviceData.version, `开始下载 ${serviceData.name} ${serviceData.version}`);
}

export async function cancelFromCard(serviceData: ServiceData): Promise<void> {
  if (!isInstallableType(serviceData.type)) return;
  const reply = await ipcCancelServiceDownload(serviceData.type, serviceData.version);
  if (reply.success) toast.success("下载已取消");
  else toast.error("取消下载失败");
}

/**
 * Activates or deactivates the record in the selected environment. Answers the inactive
 * environment when the user must first switch it on.
 */
export async function toggleFromCard(
  serviceData: ServiceData,
): Promise<PageEnvironment | undefined> {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  if (!environment) return undefined;
  if (environment.status !== "active") return environment;
  try {
    if (serviceData.status === "active") {
      const reply = await deactivateServiceData(environment.id, serviceData);
      if (reply.success) toast.success("服务已停止");
      else toast.error(`停止服务失败: ${orUnknown(reply.message)}`);
    } else {
      const reply = await activateServiceData(environment.id, serviceData);
      if (reply.success) toast.success("服务已启动");
      else toast.error(`启动服务失败: ${orUnknown(reply.message)}`);
    }
  } catch {
    toast.error("切换服务状态失败");
  }
  return undefined;
}

/** Answers whether the rename dialog may close. */
export async function renameFromCard(serviceData: ServiceData, text: string): Promise<boolean> {
  const name = text.trim();
  if (name === "") {
    toast.error("名称不能为空");
    return false;
  }
  let reason: string | undefined;
  try {
    const saved = await saveRecordFields(serviceData.id, { name });
    if (saved.record) {
      toast.success("服务名称已更新");
      return true;
    }
    reason = saved.message;
  } catch (error) {
    reason = errorText(error);
  }
  toast.error("更新服务名称失败", reason);
  return false;
}

/**
 * Removes the record, or, when its folder holds a server's data, removes nothing and answers
 * the folders the question must name (`confirmed` then removes it).
 */
export async function removeFromCard(serviceData: ServiceData, confirmed = false): Promise<string[] | undefined> {
  if (serviceData.status === "active") {
    toast.error("无法删除活跃的服务，请先停止服务");
    return undefined;
  }
  const environmentId = useEnvironmentStore.getState().selectedEnvironmentId;
  if (!confirmed && holdsServerData(serviceData)) {
    const folders = await removalFolders("删除服务失败", environmentId, serviceData);
    if (!folders) return undefined;
    if (folders.length > 0) return folders;
  }
  const reply = await deleteServiceData(serviceData);
  if (reply && !reply.success) toast.error("删除服务失败", reply.message);
  return undefined;
}
