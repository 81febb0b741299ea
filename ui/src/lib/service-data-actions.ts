// Actions on the service records of the selected environment, used by the service list, the
// cards and the service pages.
import type { ServiceData, ServiceType } from "@/types/records";
import {
  selectSelectedEnvironment,
  useEnvironmentStore,
} from "@/stores/environment-store";
import {
  ipcCreateServiceData,
  ipcDeleteServiceData,
  ipcSaveServiceData,
} from "./commands/service-data";
import { moveItem } from "./environment-actions";
import { newServiceDataId } from "./ids";
import { pageConsole } from "./page-console";
import { displayNameOf } from "./service-catalog";
import { toast } from "./toast";

function replaceList(environmentId: string, serviceDatas: ServiceData[]): void {
  useEnvironmentStore.getState().setServiceDatas(environmentId, serviceDatas);
}

export async function createServiceData(
  type: ServiceType,
  version: string,
): Promise<ServiceData | undefined> {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  if (!environment) {
    toast.error("没有选中的环境，无法添加服务");
    return undefined;
  }
  const name = displayNameOf(type);
  if (type !== "custom" && environment.serviceDatas.some((sd) => sd.type === type)) {
    toast.error(`当前环境已存在 ${name} 服务，每个环境只能有一个同类型服务`);
    return undefined;
  }
  const request = { id: newServiceDataId(), name, type, version };
  const reply = await ipcCreateServiceData(environment.id, request);
  const created = reply.success ? reply.data?.serviceData : undefined;
  if (!created) {
    const message = reply.message ?? "";
    pageConsole.log("创建服务失败:", message);
    toast.error(`创建服务失败: ${message}`);
    return undefined;
  }
  const latest = selectSelectedEnvironment(useEnvironmentStore.getState());
  replaceList(environment.id, [...(latest?.serviceDatas ?? environment.serviceDatas), created]);
  useEnvironmentStore.getState().selectServiceData(created.id);
  return created;
}

export async function updateServiceData(
  id: string,
  changes: Partial<ServiceData>,
): Promise<ServiceData | undefined> {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  const current = environment?.serviceDatas.find((sd) => sd.id === id);
  if (!environment || !current) return undefined;
  const copy: ServiceData = { ...current, ...changes, updatedAt: new Date().toISOString() };
  const reply = await ipcSaveServiceData(environment.id, copy);
  if (!reply.success) return undefined;
  const list = selectSelectedEnvironment(useEnvironmentStore.getState())?.serviceDatas ?? [];
  replaceList(
    environment.id,
    list.map((sd) => (sd.id === id ? copy : sd)),
  );
  useEnvironmentStore.getState().selectServiceData(copy.id);
  return copy;
}

export async function deleteServiceData(serviceData: ServiceData) {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  if (!environment?.serviceDatas.some((sd) => sd.id === serviceData.id)) return undefined;
  const reply = await ipcDeleteServiceData(environment.id, serviceData);
  if (reply.success) {
    const store = useEnvironmentStore.getState();
    const list = selectSelectedEnvironment(store)?.serviceDatas ?? [];
    replaceList(
      environment.id,
      list.filter((sd) => sd.id !== serviceData.id),
    );
    if (store.selectedServiceDataId === serviceData.id) store.selectServiceData("");
  }
  return reply;
}

/** Shows the new order at once, then saves each record in turn. */
export async function updateServicesOrder(ordered: readonly ServiceData[]): Promise<void> {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  if (!environment) return;
  replaceList(environment.id, [...ordered]);
  for (const record of ordered) {
    await ipcSaveServiceData(environment.id, { ...record, updatedAt: new Date().toISOString() });
  }
}

/** The dragged record takes the target's place; every `sort` becomes its new index. */
export function reorderServices(
  list: readonly ServiceData[],
  activeId: string,
  overId: string,
): ServiceData[] | undefined {
  const from = list.findIndex((sd) => sd.id === activeId);
  const to = list.findIndex((sd) => sd.id === overId);
  if (from < 0 || to < 0 || from === to) return undefined;
  return moveItem(list, from, to).map((sd, index) => ({ ...sd, sort: index }));
}
