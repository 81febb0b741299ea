// The back end's window commands: name -> [arguments, reply]. It mirrors the dispatcher's table,
// so a misspelt command or a wrong argument key fails to compile.
import type {
  AppConfig,
  CreateServiceDataRequest,
  Environment,
  InstallableServiceType,
  Metadata,
  RunnableServiceType,
  ServiceData,
  ServiceType,
} from "@/types/records";
import type { CommandResponse, EmptyObject, LooseResponse, ShortResponse } from "@/types/replies";
import type {
  CancelledData,
  InstalledData,
  TaskData,
  VersionsData,
} from "@/types/downloads";
import type { InstalledService, ServerUsage, SystemInfo } from "@/types/system-info";
import type { TerminalEntry } from "./terminal-options";
import type {
  ConnectionData,
  MongodbConfigData,
  MongodbDatabase,
  MongodbInitOptions,
  MongodbInitResult,
  MongodbStatusData,
  MongodbUser,
  PostgresqlConfigData,
  RunStateData,
} from "@/types/services";
import type {
  CaInfo,
  CaInitOptions,
  CaInitResult,
  CaInstalledData,
  Certificate,
  HostEntry,
  IssueRequest,
} from "@/types/web";

/** (e, sd): the two arguments of every command that acts on one service of an environment. */
export interface ServiceArgs {
  environmentId: string;
  serviceData: ServiceData;
}
type VersionArgs = { version: string };
type R<T = unknown> = CommandResponse<T>;
type NoArgs = undefined;

interface FileFilter {
  name: string;
  extensions: string[];
}

type InstallableCommands = {
  [T in InstallableServiceType as `get_${T}_versions`]: [NoArgs, R<VersionsData>];
} & {
  [T in InstallableServiceType as `check_${T}_installed`]: [VersionArgs, R<InstalledData>];
} & {
  [T in InstallableServiceType as `download_${T}`]: [VersionArgs, R<TaskData>];
} & {
  [T in InstallableServiceType as `get_${T}_download_progress`]: [VersionArgs, R<TaskData>];
} & {
  [T in InstallableServiceType as `cancel_download_${T}`]: [VersionArgs, R<CancelledData>];
};

type RunnableCommands = {
  [T in RunnableServiceType as `start_${T}_service`]: [ServiceArgs, R];
} & {
  [T in RunnableServiceType as `stop_${T}_service`]: [ServiceArgs, R];
} & {
  [T in RunnableServiceType as `restart_${T}_service`]: [ServiceArgs, R];
};

type StatusCommands = {
  get_mongodb_service_status: [ServiceArgs, R<MongodbStatusData>];
  get_nginx_service_status: [ServiceArgs, R<{ status: "unknown" | "running" | "stopped" }>];
  get_mysql_service_status: [ServiceArgs, R<RunStateData>];
  get_mariadb_service_status: [ServiceArgs, R<RunStateData>];
  get_postgresql_service_status: [ServiceArgs, R<RunStateData>];
};

type RelationalCommands = {
  [T in "mysql" | "mariadb" as `get_${T}_config`]: [ServiceArgs, R<Metadata>];
} & {
  [T in "mysql" | "mariadb" as `check_${T}_initialized`]: [ServiceArgs, R<{ initialized: boolean }>];
} & {
  [T in "mysql" | "mariadb" as `list_${T}_databases`]: [ServiceArgs, R<{ databases: string[] }>];
} & {
  [T in "mysql" | "mariadb" as `open_${T}_client`]: [ServiceArgs, R<ConnectionData>];
} & {
  [T in "mysql" | "mariadb" as `set_${T}_data_path`]: [ServiceArgs & { dataPath: string }, R];
} & {
  [T in "mysql" | "mariadb" as `set_${T}_log_path`]: [ServiceArgs & { logPath: string }, R];
} & {
  [T in "mysql" | "mariadb" as `set_${T}_port`]: [ServiceArgs & { port: number }, R];
} & {
  [T in "mysql" | "mariadb" as `list_${T}_tables`]: [ServiceArgs & { databaseName: string }, R<{ tables: string[] }>];
} & {
  [T in "mysql" | "mariadb" as `create_${T}_database`]: [
    ServiceArgs & { databaseName: string },
    R<{ database: string }>,
  ];
} & {
  [T in "mysql" | "mariadb" as `initialize_${T}`]: [
    ServiceArgs & { rootPassword: string; port?: string; bindAddress?: string; reset?: boolean },
    R,
  ];
} & {
  get_postgresql_config: [ServiceArgs, R<PostgresqlConfigData>];
  set_postgresql_data_path: [ServiceArgs & { dataPath: string }, R<{ dataPath: string }>];
  set_postgresql_port: [ServiceArgs & { port: number }, R<{ port: number }>];
};

type MongodbCommands = {
  get_mongodb_config: [ServiceArgs, R<MongodbConfigData>];
  open_mongodb_compass: [ServiceArgs, R<ConnectionData>];
  open_mongodb_shell: [ServiceArgs, R<ConnectionData>];
  check_mongodb_initialized: [ServiceArgs, R<{ initialized: boolean }>];
  list_mongodb_databases: [ServiceArgs, R<{ databases: MongodbDatabase[] }>];
  list_mongodb_users: [ServiceArgs, R<{ users: MongodbUser[] }>];
  list_mongodb_collections: [ServiceArgs & { databaseName: string }, R<{ collections: string[] }>];
  create_mongodb_database: [ServiceArgs & { databaseName: string }, R<{ database: string }>];
  create_mongodb_user: [
    ServiceArgs & { username: string; password: string; databases: string[]; roles: string[] },
    R,
  ];
  update_mongodb_user_roles: [
    ServiceArgs & { username: string; databases: string[]; roles: string[] },
    R,
  ];
  delete_mongodb_user: [ServiceArgs & { username: string }, R];
  initialize_mongodb: [ServiceArgs & MongodbInitOptions, R<MongodbInitResult>];
  get_nginx_config: [ServiceArgs, R<{ content: string }>];
};

type PasswordArgs = { password: string };
type HostCommands = {
  get_hosts: [NoArgs, R<{ hosts: HostEntry[] }>];
  add_host: [{ entry: HostEntry } & PasswordArgs, R];
  update_host: [{ oldEntry: HostEntry; newEntry: HostEntry } & PasswordArgs, R];
  delete_host: [{ ip: string; hostname: string } & PasswordArgs, R];
  toggle_host: [{ ip: string; hostname: string } & PasswordArgs, R];
  clear_hosts: [PasswordArgs, R];
};

type CertificateCommands = {
  check_ca_initialized: [{ environmentId: string }, R<{ initialized: boolean }>];
  check_ca_installed: [{ environmentId: string }, R<CaInstalledData>];
  get_ca_info: [ServiceArgs, R<CaInfo>];
  list_certificates: [ServiceArgs, R<{ certificates: Certificate[] }>];
  export_ca_certificate: [ServiceArgs, R<{ caCertPath: string }>];
  initialize_ca: [ServiceArgs & CaInitOptions, R<CaInitResult>];
  issue_certificate: [ServiceArgs & IssueRequest, R<{ certificate: Certificate }>];
  delete_certificate: [ServiceArgs & { domain: string }, R];
};

type RuntimeCommands = {
  set_npm_registry: [ServiceArgs & { registry: string }, R<{ registry: string }>];
  set_npm_config_prefix: [ServiceArgs & { configPrefix: string }, R<{ configPrefix: string }>];
  set_pip_index_url: [ServiceArgs & { indexUrl: string }, R<{ indexUrl: string }>];
  set_pip_trusted_host: [ServiceArgs & { trustedHost: string }, R<{ trustedHost: string }>];
};

type FoundationCommands = {
  get_app_config: [NoArgs, R<{ appConfig: AppConfig }>];
  // shellProfiles: why the shell profiles still name the old data root after a move.
  set_app_config: [{ appConfig: AppConfig }, R<{ appConfig?: AppConfig; shellProfiles?: string }>];
  open_app_config_folder: [NoArgs, R<EmptyObject>];

  get_all_environments: [NoArgs, R<{ environments?: Environment[] }>];
  create_environment: [{ environment: Environment }, R<{ environment: Environment }>];
  save_environment: [{ environment: Environment }, R];
  delete_environment: [{ environment: Environment }, R];
  activate_environment: [{ environment: Environment }, R];
  deactivate_environment: [{ environment: Environment }, R];
  is_environment_exists: [{ environment: Environment }, R];

  get_environment_all_service_datas: [
    { environmentId: string },
    LooseResponse<{ serviceDatas: ServiceData[] }>,
  ];
  create_service_data: [
    { environmentId: string; request: CreateServiceDataRequest },
    LooseResponse<{ serviceData: ServiceData }>,
  ];
  /** With `fields` ("name", "sort", "metadata.<key>") only those go into the stored record. */
  save_service_data: [
    ServiceArgs & { fields?: string[] },
    LooseResponse<{ serviceData?: ServiceData }>,
  ];
  /** The folders of a server's data that removing the record (or, without one, the environment) takes. */
  get_removal_data_folders: [
    { environmentId: string; serviceData?: ServiceData },
    LooseResponse<{ dataFolders: string[] }>,
  ];
  delete_service_data: [ServiceArgs, LooseResponse];
  active_service_data: [ServiceArgs, LooseResponse];
  deactive_service_data: [ServiceArgs, LooseResponse];

  get_all_installed_services: [NoArgs, LooseResponse<{ services: InstalledService[] }>];
  get_service_size: [{ serviceType: ServiceType; version: string }, LooseResponse];
  delete_service: [{ serviceType: ServiceType; version: string }, LooseResponse];

  open_file_dialog: [{ title?: string; filters?: FileFilter[]; defaultPath?: string }, R];
  open_files_dialog: [{ title?: string; filters?: FileFilter[]; defaultPath?: string }, R];
  open_folder_dialog: [{ title?: string; defaultPath?: string }, R];
  open_in_file_manager: [{ path: string }, R];

  get_system_info: [NoArgs, SystemInfo | LooseResponse | null];
  get_service_resource_usage: [
    { environmentId: string; serviceDatas: ServiceData[] },
    R<{ services: ServerUsage[] }>,
  ];
  open_terminal: [NoArgs, ShortResponse];
  list_terminals: [NoArgs, CommandResponse<{ terminals: TerminalEntry[] }>];
  open_system_env_settings: [NoArgs, ShortResponse];
  toggle_dev_tools: [NoArgs, ShortResponse];
  quit_app: [NoArgs, ShortResponse];

  update_custom_service_paths: [ServiceArgs & { oldPaths: string[]; paths: string[] }, R];
  update_custom_service_env_vars: [
    ServiceArgs & { oldEnvVars: Record<string, string>; envVars: Record<string, string> },
    R,
  ];

  // The assistant's access key lives in the system keychain, never in the web view's storage.
  get_ai_api_key: [NoArgs, R<{ apiKey: string | null }>];
  set_ai_api_key: [{ apiKey: string | null }, R];
};

export type CommandTable = FoundationCommands &
  InstallableCommands &
  RunnableCommands &
  StatusCommands &
  RelationalCommands &
  MongodbCommands &
  HostCommands &
  CertificateCommands &
  RuntimeCommands;

export type CommandName = keyof CommandTable & string;
export type CommandArgs<K extends CommandName> = CommandTable[K][0];
export type CommandReply<K extends CommandName> = CommandTable[K][1];

/** Commands that take no arguments may be called without an argument object. */
export type CommandArgsParam<K extends CommandName> =
  CommandArgs<K> extends undefined ? [args?: undefined] : [args: CommandArgs<K>];
