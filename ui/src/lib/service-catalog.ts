// The service types as the service list presents them: display names, add-menu groups and the
// type sets that decide downloads, run-state polls and versions.
import type { ServiceType } from "@/types/records";
import { INSTALLABLE_SERVICE_TYPES, RUNNABLE_SERVICE_TYPES } from "@/types/records";

export interface ServiceTypeInfo {
  type: ServiceType;
  displayName: string;
  group: "自定义" | "编程语言" | "数据库" | "服务器";
}

/** In the add menu's order. */
export const SERVICE_CATALOG: readonly ServiceTypeInfo[] = [
  { type: "custom", displayName: "自定义服务", group: "自定义" },
  { type: "host", displayName: "Hosts 管理", group: "自定义" },
  { type: "ssl", displayName: "SSL 证书", group: "自定义" },
  { type: "nodejs", displayName: "Node.js", group: "编程语言" },
  { type: "python", displayName: "Python", group: "编程语言" },
  { type: "mysql", displayName: "MySQL", group: "数据库" },
  { type: "mariadb", displayName: "MariaDB", group: "数据库" },
  { type: "mongodb", displayName: "MongoDB", group: "数据库" },
  { type: "postgresql", displayName: "PostgreSQL", group: "数据库" },
  { type: "nginx", displayName: "Nginx", group: "服务器" },
];

export const SERVICE_GROUPS = ["自定义", "编程语言", "数据库", "服务器"] as const;

export const installableServiceTypes: readonly string[] = INSTALLABLE_SERVICE_TYPES;
export const serverServiceTypes: readonly string[] = RUNNABLE_SERVICE_TYPES;

/** Types that need no download; their records always carry this version. */
export const FIXED_VERSION = "1.0.0";

export function displayNameOf(type: string): string {
  return SERVICE_CATALOG.find((info) => info.type === type)?.displayName ?? type;
}

export function hasVersion(type: string): boolean {
  return type !== "custom" && type !== "host" && type !== "ssl";
}
