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

/**
 * What a field update changes: the name, the place in the list, and metadata entries, each
 * entry given set to its value (`undefined` removes it); entries left out stay as stored.
 */
export type RecordChanges = Partial<Pick<ServiceData, "name" | "sort" | "metadata">>;

/** The fields of `changes` as save_service_data names them. */
export function changedFields(changes: RecordChanges): string[] {
  const fields: string[] = [];
  if ("name" in changes) fields.push("name");
  if ("sort" in changes) fields.push("sort");
  for (const key of Object.keys(changes.metadata ?? {})) fields.push(`metadata.${key}`);
  return fields;
}

/** The page's copy with the changes in: removed entries left out. */
function changedCopy(current: ServiceData, changes: RecordChanges): ServiceData {
  const { metadata: entries, ...rest } = changes;
  const copy: ServiceData = { ...current, ...rest, updatedAt: new Date().toISOString() };
  if (entries) {
    const metadata = { ...(current.metadata ?? {}), ...entries };
    for (const [key, value] of Object.entries(entries)) if (value === undefined) delete metadata[key];
    copy.metadata = metadata;
  }
  return copy;
}

export interface FieldsSaved {
  record?: ServiceData;
  /** Why the save failed, in the back end's words. */
  message?: string;
}

function takeRecord(environmentId: string, record: ServiceData): void {
  const list = useEnvironmentStore.getState().environments.find((e) => e.id === environmentId)?.serviceDatas ?? [];
  replaceList(
    environmentId,
    list.map((sd) => (sd.id === record.id ? record : sd)),
  );
}

/**
 * Saves the changed fields of a record of the selected environment into the record as stored
 * (another window's or process's settings stay) and takes the stored record the reply gives.
 */
export async function saveRecordFields(id: string, changes: RecordChanges): Promise<FieldsSaved> {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  const current = environment?.serviceDatas.find((sd) => sd.id === id);
  if (!environment || !current) return { message: "服务数据不存在" };
  const copy = changedCopy(current, changes);
  const reply = await ipcSaveServiceData(environment.id, copy, changedFields(changes));
  if (!reply.success) return { message: reply.message ?? "" };
  const saved = reply.data?.serviceData ?? copy;
  takeRecord(environment.id, saved);
  useEnvironmentStore.getState().selectServiceData(saved.id);
  return { record: saved };
}

export async function updateServiceData(
  id: string,
  changes: RecordChanges,
): Promise<ServiceData | undefined> {
  return (await saveRecordFields(id, changes)).record;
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

/**
 * Shows the new order at once, then saves each record's `sort` in turn into the record as
 * stored, taking what the reply gives.
 */
export async function updateServicesOrder(ordered: readonly ServiceData[]): Promise<void> {
  const environment = selectSelectedEnvironment(useEnvironmentStore.getState());
  if (!environment) return;
  replaceList(environment.id, [...ordered]);
  for (const record of ordered) {
    const copy = { ...record, updatedAt: new Date().toISOString() };
    const reply = await ipcSaveServiceData(environment.id, copy, ["sort"]);
    const saved = reply.success ? reply.data?.serviceData : undefined;
    if (saved) takeRecord(environment.id, saved);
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
