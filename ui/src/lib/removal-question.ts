// The question before a removal that takes a server's data with it: which folders go.
import type { ServiceData } from "@/types/records";
import { errorText } from "./command-log";
import { ipcGetRemovalDataFolders } from "./commands/service-data";
import { toast } from "./toast";

/** The types whose record folder may hold a server's databases. */
const DATA_TYPES: readonly string[] = ["mysql", "mariadb", "postgresql", "mongodb"];

export function holdsServerData(serviceData: ServiceData): boolean {
  return DATA_TYPES.includes(serviceData.type);
}

export function removalText(folders: readonly string[]): string {
  return `将同时删除数据目录 ${folders.join("、")} 中的所有数据库`;
}

/**
 * The folders of a server's data that removing the record, or the whole environment without
 * one, would take; none to ask about. Undefined when the back end could not say: `failed` is
 * then shown with its reason and nothing is removed.
 */
export async function removalFolders(
  failed: string,
  environmentId: string,
  serviceData?: ServiceData,
): Promise<string[] | undefined> {
  try {
    const reply = await ipcGetRemovalDataFolders(environmentId, serviceData);
    const folders = reply.success ? reply.data?.dataFolders : undefined;
    if (Array.isArray(folders)) return folders;
    toast.error(failed, reply.message);
  } catch (error) {
    toast.error(failed, errorText(error));
  }
  return undefined;
}
