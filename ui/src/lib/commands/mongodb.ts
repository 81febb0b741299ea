// Arguments that carry a password are passed as one object, so that masking finds them by key.
import type { ServiceData } from "@/types/records";
import type { MongodbInitOptions } from "@/types/services";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

const serviceArgs = (environmentId: string, serviceData: ServiceData) => ({
  environmentId,
  serviceData,
});

export const ipcGetMongodbConfig = withCommandLog(
  "获取 MongoDB 配置",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("get_mongodb_config", serviceArgs(environmentId, serviceData)),
);
export const ipcOpenMongodbCompass = withCommandLog(
  "打开 MongoDB Compass",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("open_mongodb_compass", serviceArgs(environmentId, serviceData)),
);
export const ipcOpenMongodbShell = withCommandLog(
  "打开 Mongo Shell",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("open_mongodb_shell", serviceArgs(environmentId, serviceData)),
);

export const ipcInitializeMongodb = withCommandLog(
  "初始化 MongoDB",
  (environmentId: string, serviceData: ServiceData, options: MongodbInitOptions) =>
    invokeCommand("initialize_mongodb", { ...serviceArgs(environmentId, serviceData), ...options }),
);
export const ipcCheckMongodbInitialized = withCommandLog(
  "检查 MongoDB 是否已初始化",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("check_mongodb_initialized", serviceArgs(environmentId, serviceData)),
);
export const ipcListMongodbDatabases = withCommandLog(
  "列出 MongoDB 数据库",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("list_mongodb_databases", serviceArgs(environmentId, serviceData)),
);
export const ipcListMongodbCollections = withCommandLog(
  "列出 MongoDB 集合",
  (environmentId: string, serviceData: ServiceData, databaseName: string) =>
    invokeCommand("list_mongodb_collections", {
      ...serviceArgs(environmentId, serviceData),
      databaseName,
    }),
);

export interface MongodbUserInput {
  username: string;
  password: string;
  databases: string[];
  roles: string[];
}
export const ipcCreateMongodbUser = withCommandLog(
  "创建 MongoDB 用户",
  (environmentId: string, serviceData: ServiceData, user: MongodbUserInput) =>
    invokeCommand("create_mongodb_user", { ...serviceArgs(environmentId, serviceData), ...user }),
);
export const ipcListMongodbUsers = withCommandLog(
  "列出 MongoDB 用户",
  (environmentId: string, serviceData: ServiceData) =>
    invokeCommand("list_mongodb_users", serviceArgs(environmentId, serviceData)),
);
export const ipcUpdateMongodbUserRoles = withCommandLog(
  "更新 MongoDB 用户权限",
  (
    environmentId: string,
    serviceData: ServiceData,
    user: { username: string; databases: string[]; roles: string[] },
  ) =>
    invokeCommand("update_mongodb_user_roles", {
      ...serviceArgs(environmentId, serviceData),
      ...user,
    }),
);
export const ipcDeleteMongodbUser = withCommandLog(
  "删除 MongoDB 用户",
  (environmentId: string, serviceData: ServiceData, username: string) =>
    invokeCommand("delete_mongodb_user", { ...serviceArgs(environmentId, serviceData), username }),
);

