// The server commands of the fake back end (MySQL, MariaDB, PostgreSQL, MongoDB, Nginx): run
// state per record, the settings the setters store in the record, and one MongoDB server with
// its initialisation events, databases and users. Replies are worded as the real ones.
import type { FakeHandler } from "@/lib/fake-host";
import type { Metadata, ServiceData } from "@/types/records";
import type { MongodbDatabase, MongodbUser } from "@/types/services";

export interface FakeMongodb {
  /** Record ids whose data folder is initialised. */
  initialized: Set<string>;
  /** The text get_mongodb_config answers. */
  configText: string;
  databases: MongodbDatabase[];
  collections: Record<string, string[]>;
  users: MongodbUser[];
  /** The administrator password per record, as the back end's keychain item holds it. */
  keychain: Map<string, string>;
}

export interface ServerState {
  services: Map<string, ServiceData[]>;
  running: Set<string>;
  mongodb: FakeMongodb;
}

export const MONGOD_CONF = [
  "storage:",
  "  dbPath: /q/envs/E/mongodb/8.0.4/data",
  "systemLog:",
  "  destination: file",
  "  path: /q/envs/E/mongodb/8.0.4/logs/mongod.log",
  "net:",
  "  port: 27017",
  "  bindIp: 127.0.0.1",
  "",
].join("\n");

export function freshMongodb(): FakeMongodb {
  return {
    initialized: new Set(),
    configText: MONGOD_CONF,
    databases: ["admin", "config", "local"].map((name) => ({ name, sizeOnDisk: 8192, empty: false })),
    collections: {},
    users: [],
    keychain: new Map(),
  };
}

/** The steps and texts of a successful initialisation, in the order the back end reports them. */
export function mongodbInitEvents(replicaSet = false): { step: string; message: string }[] {
  const steps: [string, string][] = [
    ["mongodb_check_installation", "检查安装状态..."],
    ["mongodb_check_installation", "已安装"],
    ["mongodb_check_existing", "检查初始化状态..."],
    ["mongodb_check_existing", "未初始化，继续执行初始化流程"],
    ["mongodb_create_directories", "创建目录结构..."],
    ["mongodb_create_directories", "目录结构创建完成"],
    ["mongodb_create_keyfile", replicaSet ? "生成安全密钥文件..." : "跳过 keyfile 生成（单机模式）"],
    ["mongodb_create_config", "创建配置文件..."],
    ["mongodb_create_config", "配置文件创建完成"],
    ["mongodb_create_admin", "启动临时实例并创建管理员用户..."],
    ["mongodb_create_admin", "管理员用户创建完成"],
    ["mongodb_init_replica_set", replicaSet ? "初始化副本集..." : "跳过副本集初始化（未启用）"],
    ["mongodb_complete", "初始化完成！"],
  ];
  return steps.map(([step, text]) => ({ step, message: `MongoDB: ${text}` }));
}

type Args = Record<string, unknown> | undefined;
const ok = (data: unknown = null, message = "ok") => ({ success: true, message, data });
const refused = (message: string) => ({ success: false, message, data: null });
const NAMES: Record<string, string> = { mysql: "MySQL", mariadb: "MariaDB", postgresql: "PostgreSQL", mongodb: "MongoDB", nginx: "Nginx" };

export function serverScript(s: ServerState, emit: (event: string, payload: unknown) => void): Record<string, FakeHandler> {
  const sd = (a: Args) => a?.serviceData as ServiceData;
  const metadataOf = (a: Args): Metadata => sd(a).metadata ?? {};
  /** The setters store the record as sent, with the key set. */
  const store = (a: Args, key: string, value: unknown) => {
    const environmentId = a?.environmentId as string;
    const record = { ...sd(a), metadata: { ...metadataOf(a), [key]: value } };
    s.services.set(environmentId, (s.services.get(environmentId) ?? []).map((r) => (r.id === record.id ? record : r)));
  };
  const script: Record<string, FakeHandler> = {};
  for (const type of ["mysql", "mariadb", "postgresql", "mongodb", "nginx"]) {
    const name = NAMES[type]!;
    script[`start_${type}_service`] = (a) => {
      s.running.add(sd(a).id);
      return ok(null, `${name} 启动命令已发送`);
    };
    script[`restart_${type}_service`] = (a) => {
      s.running.add(sd(a).id);
      return ok(null, `${name} 启动命令已发送`);
    };
    script[`stop_${type}_service`] = (a) => {
      s.running.delete(sd(a).id);
      return ok(null, `停止 ${name} 成功`);
    };
    script[`get_${type}_service_status`] = (a) => {
      const isRunning = s.running.has(sd(a).id);
      const status = isRunning ? "running" : "stopped";
      if (type === "nginx") return ok({ status }, "获取状态成功");
      if (type === "mongodb") {
        const configPath = typeof metadataOf(a).MONGODB_CONFIG === "string" ? metadataOf(a).MONGODB_CONFIG : "";
        return ok({ bindIp: "127.0.0.1", configPath, isRunning, port: "27017", status }, "获取状态成功");
      }
      return ok({ isRunning }, "获取状态成功");
    };
  }
  for (const [type, prefix] of [["mysql", "MYSQL"], ["mariadb", "MARIADB"]] as const) {
    script[`get_${type}_config`] = (a) => ok(sd(a).metadata ?? null, "获取配置成功");
    script[`set_${type}_data_path`] = (a) => {
      store(a, `${prefix}_DATA`, a?.dataPath);
      return ok(null, "设置数据目录成功");
    };
    script[`set_${type}_log_path`] = (a) => {
      store(a, `${prefix}_LOG`, a?.logPath);
      return ok(null, "设置日志目录成功");
    };
  }
  script.get_postgresql_config = (a) => {
    const m = metadataOf(a);
    return ok({ dataPath: typeof m.PGDATA === "string" ? m.PGDATA : "", port: Number.isInteger(m.PGPORT) ? m.PGPORT : 5432 }, "获取配置成功");
  };
  script.set_postgresql_data_path = (a) => {
    store(a, "PGDATA", a?.dataPath);
    return ok({ dataPath: a?.dataPath }, "设置 PostgreSQL 数据目录成功");
  };
  script.set_postgresql_port = (a) => {
    store(a, "PGPORT", a?.port);
    return ok({ port: a?.port }, "设置 PostgreSQL 端口成功");
  };
  Object.assign(script, mongodbScript(s, emit, sd));
  return script;
}

function mongodbScript(
  s: ServerState,
  emit: (event: string, payload: unknown) => void,
  sd: (a: Args) => ServiceData,
): Record<string, FakeHandler> {
  const m = s.mongodb;
  /** The administration commands need the administrator's name and the keychain item. */
  const admin = (a: Args, fail: string) => {
    const name = sd(a).metadata?.MONGODB_ADMIN_USERNAME;
    if (typeof name !== "string") return refused(`${fail}: 未找到管理员用户名`);
    if (!m.keychain.has(sd(a).id)) return refused(`${fail}: 未找到管理员密码`);
    return undefined;
  };
  const grants = (a: Args) =>
    ((a?.databases as string[]) ?? []).map((db, i) => ({ role: ((a?.roles as string[]) ?? [])[i] ?? "", db }));
  return {
    check_mongodb_initialized: (a) => ok({ initialized: m.initialized.has(sd(a).id) }, "检查初始化状态成功"),
    initialize_mongodb: (a) => {
      const id = sd(a).id;
      if (m.initialized.has(id) && a?.reset !== true) {
        return refused("MongoDB 已经初始化，如需重新初始化请使用重置功能");
      }
      const replicaSet = a?.enableReplicaSet === true;
      for (const event of mongodbInitEvents(replicaSet)) emit("mongodb-init-progress", event);
      m.initialized.add(id);
      m.keychain.set(id, String(a?.adminPassword));
      const folder = `/q/envs/${String(a?.environmentId)}/mongodb/${sd(a).version}`;
      return ok(
        {
          adminUsername: a?.adminUsername,
          bindIp: a?.bindIp ?? "127.0.0.1",
          configPath: `${folder}/mongod.conf`,
          dataPath: `${folder}/data`,
          keyfilePath: replicaSet ? `${folder}/mongodb-keyfile` : "",
          logPath: `${folder}/logs`,
          port: a?.port ?? "27017",
          replicaSetInitialized: replicaSet,
        },
        "MongoDB 初始化成功",
      );
    },
    get_mongodb_config: (a) => {
      const path = sd(a).metadata?.MONGODB_CONFIG;
      return ok({ configPath: typeof path === "string" ? path : "", content: m.configText }, "获取 MongoDB 配置成功");
    },
    open_mongodb_compass: () => ok({ connectionString: "mongodb://127.0.0.1:27017" }, "MongoDB Compass 已打开"),
    open_mongodb_shell: () => ok({ connectionString: "mongodb://127.0.0.1:27017" }, "Mongo Shell 已打开"),
    list_mongodb_databases: (a) => admin(a, "获取数据库列表失败") ?? ok({ databases: m.databases }, "获取数据库列表成功"),
    list_mongodb_collections: (a) => {
      const name = String(a?.databaseName);
      return admin(a, "获取集合列表失败") ?? ok({ collections: m.collections[name] ?? [] }, `获取数据库 '${name}' 的集合列表成功`);
    },
    list_mongodb_users: (a) =>
      admin(a, "获取用户列表失败") ?? ok({ users: m.users }, `获取用户列表成功，共 ${m.users.length} 个用户`),
    create_mongodb_user: (a) => {
      const user = String(a?.username);
      if (m.users.some((u) => u.user === user)) return refused("创建用户失败: 创建用户失败: User already exists");
      m.users.push({ _id: `admin.${user}`, user, db: "admin", roles: grants(a) });
      return ok({ databases: a?.databases, roles: a?.roles, username: user }, `用户 ${user} 创建成功`);
    },
    update_mongodb_user_roles: (a) => {
      const user = m.users.find((u) => u.user === a?.username);
      if (!user) return refused("更新用户权限失败: 更新用户权限失败: User not found");
      user.roles = grants(a);
      return ok({ databases: a?.databases, roles: a?.roles, username: user.user }, `用户 ${user.user} 权限更新成功`);
    },
    delete_mongodb_user: (a) => {
      if (a?.username === sd(a).metadata?.MONGODB_ADMIN_USERNAME) return refused("删除用户失败: 不能删除管理员用户");
      m.users = m.users.filter((u) => u.user !== a?.username);
      return ok({ username: a?.username }, `用户 ${String(a?.username)} 删除成功`);
    },
  };
}
