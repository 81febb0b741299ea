// Saving a changed copy of a service record of the selected environment, and keeping the
// page's copy in step with values the back end already stored.
import type { Metadata, ServiceData } from "@/types/records";
import {
  selectSelectedServiceDatas,
  useEnvironmentStore,
} from "@/stores/environment-store";
import { ipcSaveServiceData } from "./commands/service-data";

function replaceRecord(environmentId: string, record: ServiceData): void {
  const store = useEnvironmentStore.getState();
  const env = store.environments.find((e) => e.id === environmentId);
  if (!env) return;
  store.setServiceDatas(
    environmentId,
    env.serviceDatas.map((sd) => (sd.id === record.id ? record : sd)),
  );
}

/**
 * Merges `changes` into a copy of the selected environment's record `id`, stamps `updatedAt`
 * and saves it. On success the copy replaces the record in the page's list and becomes the
 * selected record; otherwise nothing is returned and the list stays as it was.
 */
export async function updateServiceData(
  id: string,
  changes: Partial<ServiceData>,
): Promise<ServiceData | undefined> {
  const state = useEnvironmentStore.getState();
  const environmentId = state.selectedEnvironmentId;
  const record = selectSelectedServiceDatas(state)?.find((sd) => sd.id === id);
  if (!environmentId || !record) return undefined;
  const copy: ServiceData = { ...record, ...changes, updatedAt: new Date().toISOString() };
  const reply = await ipcSaveServiceData(environmentId, copy);
  if (!reply.success) return undefined;
  replaceRecord(environmentId, copy);
  useEnvironmentStore.getState().selectServiceData(copy.id);
  return copy;
}

/**
 * Puts metadata values that a successful command already applied into the page's copy of the
 * record, so that a later save of the record does not write the old values back.
 */
export function mergeStoredMetadata(environmentId: string, id: string, values: Metadata): void {
  const env = useEnvironmentStore.getState().environments.find((e) => e.id === environmentId);
  const record = env?.serviceDatas.find((sd) => sd.id === id);
  if (!record) return;
  replaceRecord(environmentId, { ...record, metadata: { ...(record.metadata ?? {}), ...values } });
}
