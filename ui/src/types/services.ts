// Reply payloads of the per-service commands (Node.js, Python, relational databases, MongoDB).

export interface RunStateData {
  isRunning: boolean;
}

export interface MongodbStatusData {
  isRunning: boolean;
  status: "running" | "stopped";
  port: string;
  bindIp: string;
  configPath: string;
}

export interface PostgresqlConfigData {
  dataPath: string;
  port: number;
}

export interface MongodbConfigData {
  configPath: string;
  content: string;
}

export interface ConnectionData {
  connectionString: string;
}

/** What initialize_mongodb takes besides the service. */
export interface MongodbInitOptions {
  adminUsername: string;
  adminPassword: string;
  port?: string;
  bindIp?: string;
  enableReplicaSet?: boolean;
  reset?: boolean;
}

export interface MongodbInitResult {
  configPath: string;
  dataPath: string;
  logPath: string;
  keyfilePath: string;
  adminUsername: string;
  // The password stays in the back end's keychain item: the reply never carries it.
  port: string;
  bindIp: string;
  replicaSetInitialized: boolean;
}

export interface MongodbDatabase {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
}

export interface MongodbRole {
  role: string;
  db: string;
}

export interface MongodbUser {
  _id: string;
  user: string;
  db: string;
  roles: MongodbRole[];
  [key: string]: unknown;
}

export type MongodbInitStep =
  | "mongodb_check_installation"
  | "mongodb_reset"
  | "mongodb_check_existing"
  | "mongodb_create_directories"
  | "mongodb_create_keyfile"
  | "mongodb_create_config"
  | "mongodb_create_admin"
  | "mongodb_init_replica_set"
  | "mongodb_complete";

export interface MongodbInitProgress {
  step: MongodbInitStep | (string & {});
  message: string;
}
