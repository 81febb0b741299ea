// Keeping the page's copy of a service record in step with values the back end already
// stored; saving a changed copy lives in ./service-data-actions.
import type { Metadata, ServiceData } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";

export { updateServiceData } from "./service-data-actions";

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
 * Puts metadata values that a successful command already applied into the page's copy of the
 * record, so that a later save of the record does not write the old values back.
 */
export function mergeStoredMetadata(environmentId: string, id: string, values: Metadata): void {
  const env = useEnvironmentStore.getState().environments.find((e) => e.id === environmentId);
  const record = env?.serviceDatas.find((sd) => sd.id === id);
  if (!record) return;
  replaceRecord(environmentId, { ...record, metadata: { ...(record.metadata ?? {}), ...values } });
}
