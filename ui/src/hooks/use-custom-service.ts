// The custom service page's actions: the two profile updates and saving the new lists.
import { ipcUpdateCustomServiceEnvVars, ipcUpdateCustomServicePaths } from "@/lib/commands/custom";
import { errorText } from "@/lib/command-log";
import { updateServiceData } from "@/lib/service-data-update";
import type { Metadata, ServiceData } from "@/types/records";
import { storedEnvVars, storedPaths } from "@/lib/custom-service";

async function updateCustomServicePaths(environmentId: string, record: ServiceData, paths: string[]) {
  const reply = await ipcUpdateCustomServicePaths(
    environmentId,
    record,
    storedPaths(record.metadata),
    paths,
  );
  console.log("[hooks/custom] updateCustomServicePaths IPC 响应:", reply);
  return reply;
}

async function updateCustomServiceEnvVars(
  environmentId: string,
  record: ServiceData,
  envVars: Record<string, string>,
) {
  const reply = await ipcUpdateCustomServiceEnvVars(
    environmentId,
    record,
    storedEnvVars(record.metadata),
    envVars,
  );
  console.log("[hooks/custom] updateCustomServiceEnvVars IPC 响应:", reply);
  return reply;
}

/** Stores the given metadata entries into the record as stored (the others stay). */
async function applyServiceMetadata(
  id: string,
  metadata: Metadata,
): Promise<{ success: boolean; message?: string }> {
  try {
    const saved = await updateServiceData(id, { metadata });
    return { success: saved !== undefined };
  } catch (error) {
    console.error("[hooks/custom] applyServiceMetadata 失败:", error);
    return { success: false, message: errorText(error) };
  }
}

const actions = { updateCustomServicePaths, updateCustomServiceEnvVars, applyServiceMetadata };

export function useCustomService() {
  return actions;
}
