// What the MongoDB page decides without rendering: step labels, the texts of an
// initialisation, the metadata it leaves behind, role grants and the folded lists.
import type { Metadata } from "@/types/records";
import type { MongodbInitResult, MongodbUser } from "@/types/services";

export const STATUS_POLL_MS = 500;
export const LISTS_POLL_MS = 3000;
/** Databases and collections shown before "还有 {n} 个…". */
export const FOLDED_COUNT = 4;

const STEP_LABELS: Record<string, string> = {
  mongodb_check_installation: "检查安装状态",
  mongodb_reset: "清理数据",
  mongodb_check_existing: "检查初始化状态",
  mongodb_create_directories: "创建目录结构",
  mongodb_create_keyfile: "生成安全密钥",
  mongodb_create_config: "创建配置文件",
  mongodb_create_admin: "创建管理员用户",
  mongodb_init_replica_set: "初始化副本集",
  mongodb_complete: "完成",
  error: "错误",
};

export const stepLabel = (step: string) => STEP_LABELS[step] ?? step;

export interface InitForm {
  adminUsername: string;
  adminPassword: string;
  port: string;
  bindIp: string;
  enableReplicaSet: boolean;
  showAdvanced: boolean;
}

export const INITIAL_INIT_FORM: InitForm = {
  adminUsername: "admin",
  adminPassword: "",
  port: "27017",
  bindIp: "127.0.0.1",
  enableReplicaSet: false,
  showAdvanced: false,
};

export const textOf = (metadata: Metadata | undefined, key: string) => {
  const value = metadata?.[key];
  return typeof value === "string" ? value : "";
};

/** Why the form cannot be sent, or undefined when it can. */
export function initRefusal(form: InitForm, reset: boolean, running: boolean): string | undefined {
  if (form.adminUsername === "" || form.adminPassword === "") return "请输入管理员用户名和密码";
  if (reset && running) return "MongoDB 正在运行中,请先停止服务后再进行重置";
  return undefined;
}

export function initSuccessText(data: Pick<MongodbInitResult, "replicaSetInitialized">, replicaSet: boolean): string {
  if (!replicaSet) return "MongoDB 初始化成功";
  return `MongoDB 初始化成功${data.replicaSetInitialized ? "（副本集已启用）" : "（副本集初始化失败，服务可正常使用）"}`;
}

/**
 * The record's metadata after an initialisation: the paths and the administrator's name from
 * the reply. The password stays in the back end's keychain item; a copy left in the metadata by
 * an older run would outlive a reset, so it is dropped.
 */
export function metadataAfterInit(metadata: Metadata | undefined, data: MongodbInitResult): Metadata {
  const next: Metadata = {
    ...(metadata ?? {}),
    MONGODB_CONFIG: data.configPath,
    MONGODB_KEYFILE_PATH: data.keyfilePath,
    MONGODB_ADMIN_USERNAME: data.adminUsername,
  };
  delete next.MONGODB_ADMIN_PASSWORD;
  return next;
}

export type MongodbRoleName = "read" | "readWrite";
/** One role per database, in the order they were chosen. */
export type Grants = readonly { db: string; role: string }[];

/** A user's grants as the edit form starts them: a later role on a database replaces an earlier one. */
export function grantsOfUser(user: MongodbUser): Grants {
  const grants: { db: string; role: string }[] = [];
  for (const { db, role } of user.roles ?? []) {
    const found = grants.find((g) => g.db === db);
    if (found) found.role = role;
    else grants.push({ db, role });
  }
  return grants;
}

/** Ticking a role sets it for the database; clearing the ticked one removes the database. */
export function setGrant(grants: Grants, db: string, role: MongodbRoleName | undefined): Grants {
  if (role === undefined) return grants.filter((g) => g.db !== db);
  if (grants.some((g) => g.db === db)) return grants.map((g) => (g.db === db ? { db, role } : g));
  return [...grants, { db, role }];
}

export const grantLists = (grants: Grants) => ({
  databases: grants.map((g) => g.db),
  roles: grants.map((g) => g.role),
});

/** The first rows of a list, or all of them when unfolded, and how many are folded away. */
export function folded<T>(items: readonly T[], unfolded: boolean): { shown: readonly T[]; hidden: number } {
  const hidden = Math.max(0, items.length - FOLDED_COUNT);
  return { shown: unfolded ? items : items.slice(0, FOLDED_COUNT), hidden };
}
