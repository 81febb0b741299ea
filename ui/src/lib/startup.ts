// The page's start-up: settings, configuration, environments, the sweep of environments left
// active and the automatic activation of the last-used ones.
import type { AppConfig, PageEnvironment } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";
import { logError, logInfo } from "@/stores/log-store";
import { initAppSettings, initSystemSettings } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import { ipcGetAllEnvironments } from "./commands/environments";
import { ipcGetEnvironmentAllServiceDatas } from "./commands/service-data";
import { errorText } from "./command-log";
import { activateEnvAndServDatas, deactivateEnvAndServDatas } from "./environment-flows";
import { pageConsole } from "./page-console";
import { toast } from "./toast";

export function lastUsedEnvironmentIds(config: AppConfig | undefined): string[] {
  if (!config) return [];
  const ids = (config.lastUsedEnvironmentIds ?? []).filter(
    (id): id is string => typeof id === "string" && id !== "",
  );
  if (ids.length > 0) return ids;
  return config.lastUsedEnvironmentId ? [config.lastUsedEnvironmentId] : [];
}

async function loadEnvironments(): Promise<PageEnvironment[] | undefined> {
  const reply = await ipcGetAllEnvironments();
  if (!reply.success) return undefined;
  const list: PageEnvironment[] = [];
  for (const environment of reply.data?.environments ?? []) {
    const services = await ipcGetEnvironmentAllServiceDatas(environment.id);
    const serviceDatas = services.success ? (services.data?.serviceDatas ?? []) : [];
    list.push({ ...environment, serviceDatas });
  }
  return list;
}

/**
 * An environment whose deactivation the back end refused (a server still runs) stays
 * active, as the back end holds it, and a toast says why; the others end inactive.
 */
async function deactivateLeftActive(): Promise<void> {
  const store = useEnvironmentStore.getState();
  const refused = new Set<string>();
  for (const environment of store.environments.filter((env) => env.status === "active")) {
    // Read the page's copy again: an earlier flow may have changed it.
    const current = useEnvironmentStore.getState().environments.find((e) => e.id === environment.id);
    const reply = await deactivateEnvAndServDatas(current ?? environment);
    if (reply.success) continue;
    refused.add(environment.id);
    toast.error(`停用环境 "${environment.name}" 失败`, reply.message);
  }
  useEnvironmentStore.setState((state) => ({
    environments: state.environments.map((env) => (refused.has(env.id) ? env : { ...env, status: "inactive" })),
  }));
}

async function activateLastUsed(config: AppConfig): Promise<void> {
  if (!config.autoActivateLastUsedEnvironmentOnAppStart) {
    pageConsole.log("未启用自动启动上次环境功能");
    return;
  }
  pageConsole.log("启用自动启动上次环境功能");
  const ids = lastUsedEnvironmentIds(config);
  if (ids.length === 0) {
    pageConsole.log("未找到可自动启动的历史环境记录");
    return;
  }
  for (const id of ids) {
    const environment = useEnvironmentStore.getState().environments.find((env) => env.id === id);
    if (!environment) {
      pageConsole.warn(`历史环境 ${id} 不存在，已跳过自动启动`);
      continue;
    }
    pageConsole.log(`自动启动上次使用的环境: ${environment.name}`);
    await activateEnvAndServDatas(environment);
  }
}

async function initEnvironments(config: AppConfig): Promise<void> {
  const environments = await loadEnvironments();
  if (!environments) return;
  useEnvironmentStore.getState().setEnvironments(environments);
  await deactivateLeftActive();
  await activateLastUsed(config);
}

let started = false;

/** Runs once per page load; later calls do nothing. */
export async function runStartup(): Promise<void> {
  if (started) return;
  started = true;
  const ui = useUiStore.getState();
  ui.setAppLoading(true);
  try {
    const appSettings = initAppSettings();
    const config = await initSystemSettings();
    if (appSettings && config) await initEnvironments(config);
    useUiStore.setState({ isQuomaInited: true });
    logInfo("Quoma 应用初始化完成");
  } catch (error) {
    logError(`启动失败: ${errorText(error)}`);
  } finally {
    useUiStore.getState().setAppLoading(false);
  }
}

/** Tests run the sequence more than once. */
export function resetStartupForTests(): void {
  started = false;
}
