// Shared records and enumerations, as the back end sends and reads them.

export const SERVICE_TYPES = [
  "mongodb",
  "mariadb",
  "mysql",
  "postgresql",
  "nginx",
  "nodejs",
  "python",
  "custom",
  "host",
  "ssl",
] as const;
export type ServiceType = (typeof SERVICE_TYPES)[number];

/** Types whose versions are downloaded and installed; their records are checked before activation. */
export const INSTALLABLE_SERVICE_TYPES = [
  "nodejs",
  "nginx",
  "mongodb",
  "mariadb",
  "mysql",
  "postgresql",
  "python",
] as const;
export type InstallableServiceType = (typeof INSTALLABLE_SERVICE_TYPES)[number];

/** Types that run a server with start/stop/restart/status commands. */
export const RUNNABLE_SERVICE_TYPES = ["mongodb", "mariadb", "mysql", "postgresql", "nginx"] as const;
export type RunnableServiceType = (typeof RUNNABLE_SERVICE_TYPES)[number];

export function isInstallableType(type: string): type is InstallableServiceType {
  return (INSTALLABLE_SERVICE_TYPES as readonly string[]).includes(type);
}

export function isRunnableType(type: string): type is RunnableServiceType {
  return (RUNNABLE_SERVICE_TYPES as readonly string[]).includes(type);
}

export type RecordStatus = "active" | "inactive";
/** The page adds "unknown" for display only; it is never sent. */
export type PageRecordStatus = RecordStatus | "unknown";

export type ServiceStatus = "unknown" | "error" | "running" | "stopped";

export type Metadata = Record<string, unknown>;

export interface Environment {
  id: string;
  name: string;
  isDefault?: boolean;
  status: RecordStatus;
  sort?: number;
  metadata?: Metadata;
  createdAt: string;
  updatedAt: string;
}

export interface ServiceData {
  id: string;
  name: string;
  type: ServiceType;
  version: string;
  status: RecordStatus;
  sort?: number;
  metadata?: Metadata;
  createdAt: string;
  updatedAt: string;
}

/** An environment as the page holds it: with its service records, a page-only list. */
export interface PageEnvironment extends Environment {
  serviceDatas: ServiceData[];
}

export interface CreateServiceDataRequest {
  id: string;
  name: string;
  type: ServiceType;
  version: string;
}

export type TerminalTool = "system" | "iterm2" | "terminal" | "warp";

/** The eight keys of the application configuration file. */
export interface AppConfig {
  quomaFolder: string;
  autoStartAppOnLogin: boolean;
  autoActivateLastUsedEnvironmentOnAppStart: boolean;
  lastUsedEnvironmentId: string | null;
  lastUsedEnvironmentIds: string[];
  stopAllServicesOnExit: boolean;
  terminalTool: TerminalTool | string;
  deactivateOtherEnvironmentsOnActivate: boolean;
}
