// Switching one environment on or off with its services, and recording the last-used list.
import type { PageEnvironment } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";
import { updateSystemSettings, useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import { activateEnvAndServDatas, deactivateEnvAndServDatas } from "./environment-flows";
import { pageConsole } from "./page-console";
import { lastUsedEnvironmentIds } from "./startup";
import { toast } from "./toast";

/** The overlay appears only when a switch takes longer than this. */
export const SWITCH_OVERLAY_DELAY_MS = 300;

/** Non-empty ids, each once, the first occurrence kept. */
export function cleanIds(ids: readonly string[]): string[] {
  const seen = new Set<string>();
  return ids.filter((id) => {
    if (id === "" || seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

async function recordLastUsed(previous: string[], next: string[]): Promise<void> {
  const config = useSettingsStore.getState().systemSettings;
  if (!config) {
    pageConsole.warn("系统设置未初始化，无法保存最后使用的环境记录");
    return;
  }
  const ids = cleanIds(next);
  if (sameIds(ids, previous)) return;
  // An emptied list must clear the single id too: left as it was, the next start would
  // activate an environment the user switched off.
  await updateSystemSettings({
    lastUsedEnvironmentIds: ids,
    lastUsedEnvironmentId: ids.at(-1) ?? null,
  });
}

function currentCopy(environment: PageEnvironment): PageEnvironment {
  return (
    useEnvironmentStore.getState().environments.find((env) => env.id === environment.id) ??
    environment
  );
}

/** A refused switch-off changed nothing in the back end; the page says why and keeps the row. */
async function switchOff(environment: PageEnvironment): Promise<boolean> {
  const reply = await deactivateEnvAndServDatas(currentCopy(environment));
  if (reply.success) return true;
  toast.error(`停用环境 "${environment.name}" 失败`, reply.message);
  return false;
}

async function switchOn(environment: PageEnvironment, previous: string[], deactivateOthers: boolean) {
  let next = [...previous.filter((id) => id !== environment.id), environment.id];
  if (deactivateOthers) {
    const others = useEnvironmentStore
      .getState()
      .environments.filter((env) => env.status === "active" && env.id !== environment.id);
    // Switching on would empty the block the refusing environment still needs.
    for (const other of others) if (!(await switchOff(other))) return previous;
    next = [environment.id];
  }
  await activateEnvAndServDatas(currentCopy(environment));
  pageConsole.log("激活环境:", environment.name);
  return next;
}

/** The row's play/stop button; the service cards use it as well. */
export async function switchEnvAndServDatasActive(environment: PageEnvironment): Promise<void> {
  const timer = setTimeout(() => useUiStore.getState().setAppLoading(true), SWITCH_OVERLAY_DELAY_MS);
  try {
    const config = useSettingsStore.getState().systemSettings;
    const deactivateOthers = config?.deactivateOtherEnvironmentsOnActivate ?? true;
    const previous = lastUsedEnvironmentIds(config);
    let next: string[];
    if (currentCopy(environment).status === "active") {
      if (!(await switchOff(environment))) return;
      pageConsole.log("停用环境:", environment.name);
      next = previous.filter((id) => id !== environment.id);
    } else {
      next = await switchOn(environment, previous, deactivateOthers);
    }
    await recordLastUsed(previous, next);
  } finally {
    clearTimeout(timer);
    useUiStore.getState().setAppLoading(false);
  }
}
