// What the environment panel's dialog, row menu and drag-and-drop do, with their notifications
// and diagnostics records.
import type { PageEnvironment } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";
import { logError, logInfo } from "@/stores/log-store";
import {
  createEnvironment,
  deleteEnvironment,
  moveItem,
  sortedForDisplay,
  updateEnvironment,
  updateEnvironmentsOrder,
} from "./environment-actions";
import { removalFolders } from "./removal-question";
import { toast } from "./toast";

const withMessage = (text: string, message: string | undefined) =>
  message ? `${text}: ${message}` : text;

/** Creates or renames; answers whether the dialog may close. */
export async function submitEnvironmentDialog(
  text: string,
  editing: PageEnvironment | undefined,
): Promise<boolean> {
  const name = text.trim();
  if (name === "") {
    toast.error("请输入环境名称");
    return false;
  }
  const environments = useEnvironmentStore.getState().environments;
  if (environments.some((env) => env.id !== editing?.id && env.name === name)) {
    toast.error("环境名称已存在，请使用其他名称");
    return false;
  }
  if (editing) {
    logInfo(`保存环境信息: ${editing.name} -> ${name}`);
    const reply = await updateEnvironment(editing.id, { name });
    if (reply?.success) toast.success("环境已更新");
    else toast.error(withMessage("更新环境失败", reply?.message));
    return true;
  }
  const reply = await createEnvironment(name);
  if (reply.success) {
    toast.success("环境已创建");
    return true;
  }
  toast.error(withMessage("创建环境失败", reply.message));
  return false;
}

/**
 * Deletes the environment, or, when one of its records holds a server's data, deletes nothing
 * and answers the folders the question must name (`confirmed` then deletes it).
 */
export async function deleteEnvironmentFromPanel(
  environment: PageEnvironment,
  confirmed = false,
): Promise<string[] | undefined> {
  if (environment.status === "active") {
    toast.error("无法删除活跃的环境，请先停用");
    logError(`删除环境失败: ${environment.name} 仍处于活跃状态`);
    return undefined;
  }
  if (!confirmed) {
    const folders = await removalFolders("删除环境失败", environment.id);
    if (!folders) return undefined;
    if (folders.length > 0) return folders;
  }
  logInfo(`删除环境: ${environment.name}`);
  const reply = await deleteEnvironment(environment);
  if (reply.success) {
    toast.success(`环境 "${environment.name}" 已删除`);
    logInfo(`环境已删除: ${environment.name}`);
  } else {
    toast.error(`删除环境失败: ${reply.message}`);
    logError(`删除环境失败: ${environment.name} - ${reply.message}`);
  }
  return undefined;
}

/** A row dropped over another: the list in display order with the dragged row moved there. */
export async function dropEnvironment(activeId: string, overId: string): Promise<void> {
  if (activeId === overId) return;
  const list = sortedForDisplay(useEnvironmentStore.getState().environments);
  const from = list.findIndex((env) => env.id === activeId);
  const to = list.findIndex((env) => env.id === overId);
  if (from < 0 || to < 0) return;
  const ordered = moveItem(list, from, to);
  logInfo(`环境排序变更: ${activeId} -> 索引 ${to}`);
  await updateEnvironmentsOrder(ordered);
}

export function filterEnvironments(
  environments: readonly PageEnvironment[],
  search: string,
): PageEnvironment[] {
  const needle = search.toLowerCase();
  return sortedForDisplay(environments).filter((env) => env.name.toLowerCase().includes(needle));
}

/** How many action buttons fit in a bar of `width`; the rest go to the "更多" menu. */
export function visibleActionCount(width: number, buttonWidth: number, actions: number): number {
  const b = buttonWidth > 0 ? buttonWidth : 28;
  let n = Math.floor(width / b);
  if (n < actions) n = Math.floor(Math.max(width - (b + 6), 0) / b);
  return Math.min(Math.max(n, 0), actions);
}
