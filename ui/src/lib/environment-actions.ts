// The environment operations behind the environment panel. The page's list changes only after a
// successful reply; a reordering is shown at once whatever the saves answer.
import type { Environment, PageEnvironment } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";
import {
  ipcActivateEnvironment,
  ipcCreateEnvironment,
  ipcDeactivateEnvironment,
  ipcDeleteEnvironment,
  ipcSaveEnvironment,
} from "./commands/environments";
import { environmentRecord } from "./environment-flows";
import { newEnvironmentId } from "./ids";
import { pageConsole } from "./page-console";

const sortOf = (item: { sort?: number | undefined }) => item.sort ?? 0;

/** Ascending `sort`, a missing one counting as 0; equal values keep their order. */
export function sortedForDisplay<T extends { sort?: number | undefined }>(items: readonly T[]): T[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => sortOf(a.item) - sortOf(b.item) || a.index - b.index)
    .map(({ item }) => item);
}

/** Moves the element at `from` to `to`; the others shift by one. */
export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  const next = items.slice();
  const [moved] = next.splice(from, 1);
  if (moved !== undefined) next.splice(to, 0, moved);
  return next;
}

export function newEnvironmentRecord(
  name: string,
  description: string | undefined,
  existing: readonly Environment[],
  now = new Date(),
): PageEnvironment {
  const sort = existing.reduce((max, env) => Math.max(max, sortOf(env)), 0) + 1;
  const time = now.toISOString();
  return {
    id: newEnvironmentId(),
    name,
    status: "inactive",
    sort,
    metadata: description ? { description } : {},
    serviceDatas: [],
    createdAt: time,
    updatedAt: time,
  };
}

export async function activateEnvironment(environment: Environment) {
  const reply = await ipcActivateEnvironment(environmentRecord(environment));
  if (reply.success) useEnvironmentStore.getState().setEnvironmentStatus(environment.id, "active");
  return reply;
}

export async function deactivateEnvironment(environment: Environment) {
  const reply = await ipcDeactivateEnvironment(environmentRecord(environment));
  if (reply.success) {
    const store = useEnvironmentStore.getState();
    store.setEnvironmentStatus(environment.id, "inactive");
    if (store.selectedEnvironmentId === environment.id) store.selectServiceData("");
  } else {
    pageConsole.error("停用环境失败:", reply.message);
  }
  return reply;
}

export async function createEnvironment(name: string, description?: string) {
  const { environments } = useEnvironmentStore.getState();
  const wasAnyActive = environments.some((env) => env.status === "active");
  const record = newEnvironmentRecord(name, description, environments);
  // The back end ignores the page-only service list; send it as the record shows it.
  const reply = await ipcCreateEnvironment(record);
  const created = reply.success ? reply.data?.environment : undefined;
  if (!created) return reply;
  const pageRecord: PageEnvironment = { ...created, serviceDatas: [] };
  useEnvironmentStore.setState((state) => ({
    environments: sortedForDisplay([pageRecord, ...state.environments]),
    selectedEnvironmentId: pageRecord.id,
    selectedServiceDataId: "",
  }));
  if (!wasAnyActive) await activateEnvironment(pageRecord);
  return reply;
}

export async function updateEnvironment(id: string, changes: Partial<Environment>) {
  const current = useEnvironmentStore.getState().environments.find((env) => env.id === id);
  if (!current) return undefined;
  const merged: PageEnvironment = { ...current, ...changes, updatedAt: new Date().toISOString() };
  const reply = await ipcSaveEnvironment(environmentRecord(merged));
  if (reply.success) {
    useEnvironmentStore.setState((state) => ({
      environments: state.environments.map((env) =>
        env.id === id ? { ...merged, serviceDatas: env.serviceDatas } : env,
      ),
    }));
  }
  return reply;
}

export async function deleteEnvironment(environment: Environment) {
  const reply = await ipcDeleteEnvironment(environmentRecord(environment));
  if (reply.success) {
    useEnvironmentStore.setState((state) => {
      const wasSelected = state.selectedEnvironmentId === environment.id;
      return {
        environments: state.environments.filter((env) => env.id !== environment.id),
        ...(wasSelected ? { selectedEnvironmentId: "", selectedServiceDataId: "" } : {}),
      };
    });
  }
  return reply;
}

export async function updateEnvironmentsOrder(ordered: readonly PageEnvironment[]): Promise<void> {
  const list = ordered.map((env, index) => ({ ...env, sort: index }));
  useEnvironmentStore.getState().setEnvironments(list);
  for (const environment of list) {
    const reply = await ipcSaveEnvironment(environmentRecord(environment));
    if (!reply.success) pageConsole.error(`保存环境 ${environment.name} 失败:`, reply.message);
  }
}
