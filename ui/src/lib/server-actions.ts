// Start, stop and restart of a server record through the generic start_{type}_service family.
import type { RunnableServiceType, ServiceData } from "@/types/records";
import { isRunnableType } from "@/types/records";
import type { CommandResponse } from "@/types/replies";
import { ipcRestartService, ipcStartService, ipcStopService } from "./commands/services";

export type ServerAction = "start" | "stop" | "restart";
export type ServerFlags = Record<ServerAction, boolean>;
export const NO_SERVER_ACTION: ServerFlags = { start: false, stop: false, restart: false };

const CALLS = { start: ipcStartService, stop: ipcStopService, restart: ipcRestartService };

export function runServerAction(
  action: ServerAction,
  environmentId: string,
  serviceData: ServiceData,
): Promise<CommandResponse> {
  const type = serviceData.type;
  if (!isRunnableType(type)) return Promise.reject(new Error(`${type} 不是服务器类型`));
  const server: ServiceData & { type: RunnableServiceType } = { ...serviceData, type };
  return CALLS[action](environmentId, server);
}
