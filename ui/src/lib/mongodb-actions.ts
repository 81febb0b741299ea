// The MongoDB page's commands under the page's own names.
import type { ServiceData } from "@/types/records";
import {
  ipcCheckMongodbInitialized,
  ipcCreateMongodbUser,
  ipcDeleteMongodbUser,
  ipcGetMongodbConfig,
  ipcInitializeMongodb,
  ipcListMongodbCollections,
  ipcListMongodbDatabases,
  ipcListMongodbUsers,
  ipcOpenMongodbCompass,
  ipcOpenMongodbShell,
  ipcUpdateMongodbUserRoles,
} from "./commands/mongodb";
import { parseMongodbConfig, type ParsedMongodbConfig } from "./mongodb-config";

/** The parsed configuration when the reply is a success with the file's text, otherwise none. */
async function getMongodbConfig(
  environmentId: string,
  serviceData: ServiceData,
): Promise<ParsedMongodbConfig | undefined> {
  const reply = await ipcGetMongodbConfig(environmentId, serviceData);
  const content = reply.success ? reply.data?.content : undefined;
  return typeof content === "string" ? parseMongodbConfig(content) : undefined;
}

export const mongodbActions = {
  getMongodbConfig,
  openMongoDBCompass: ipcOpenMongodbCompass,
  openMongoDBShell: ipcOpenMongodbShell,
  initializeMongoDB: ipcInitializeMongodb,
  checkMongoDBInitialized: ipcCheckMongodbInitialized,
  listMongoDBDatabases: ipcListMongodbDatabases,
  listMongoDBCollections: ipcListMongodbCollections,
  createMongoDBUser: ipcCreateMongodbUser,
  listMongoDBUsers: ipcListMongodbUsers,
  updateMongoDBUserRoles: ipcUpdateMongodbUserRoles,
  deleteMongoDBUser: ipcDeleteMongodbUser,
};
