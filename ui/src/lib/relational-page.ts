// The MySQL, MariaDB and PostgreSQL pages' actions: each command's reply, or its rejection,
// turned into an outcome with the message the page shows.
import type { Metadata, ServiceData } from "@/types/records";
import type { CommandResponse } from "@/types/replies";
import { errorText } from "./command-log";
import {
  ENGINE_NAMES,
  mariadbCommands,
  mysqlCommands,
  postgresqlCommands,
  type MysqlFamilyEngine,
} from "./commands/relational";
import { pageConsole } from "./page-console";

export type { MysqlFamilyEngine };
export const STATUS_POLL_MS = 1000;
export const engineName = (engine: MysqlFamilyEngine) => ENGINE_NAMES[engine];

export interface Outcome<T = undefined> {
  success: boolean;
  message: string;
  value?: T;
}

export interface MysqlFamilyConfig {
  configPath: string;
  dataPath: string;
  logPath: string;
  port: number;
  bindIp: string;
}

/** The metadata keys under which the back end keeps each engine's settings. */
export const SETTING_KEYS: Record<MysqlFamilyEngine, { data: string; log: string; port: string }> = {
  mysql: { data: "MYSQL_DATA", log: "MYSQL_LOG", port: "MYSQL_PORT" },
  mariadb: { data: "MARIADB_DATA", log: "MARIADB_LOG", port: "MARIADB_PORT" },
};

const text = (value: unknown) => (typeof value === "string" ? value : undefined);
const number = (value: unknown) => {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : undefined;
};

/**
 * The configuration command answers the record's metadata: its settings are read from the
 * engine's keys. Fields named as the page names them are taken first.
 */
export function configFromReply(engine: MysqlFamilyEngine, data: unknown): MysqlFamilyConfig {
  const d = (data !== null && typeof data === "object" ? data : {}) as Metadata;
  const keys = SETTING_KEYS[engine];
  return {
    configPath: text(d.configPath) ?? "",
    dataPath: text(d.dataPath) ?? text(d[keys.data]) ?? "",
    logPath: text(d.logPath) ?? text(d[keys.log]) ?? "",
    port: number(d.port) ?? number(d[keys.port]) ?? 3306,
    bindIp: text(d.bindIp) || "localhost",
  };
}

/** A wrapper's reply as an outcome; a rejected call never escapes. */
async function settle<T>(
  call: () => Promise<CommandResponse>,
  failText: string,
  pick: (data: unknown) => T,
): Promise<Outcome<T>> {
  try {
    const reply = await call();
    if (reply.success) return { success: true, message: reply.message, value: pick(reply.data) };
    return { success: false, message: reply.message || failText };
  } catch (error) {
    return { success: false, message: `${failText}: ${errorText(error)}` };
  }
}

const nothing = () => undefined;

export function mysqlFamilyActions(engine: MysqlFamilyEngine) {
  const calls = engine === "mysql" ? mysqlCommands : mariadbCommands;
  const name = ENGINE_NAMES[engine];
  type Call = (e: string, sd: ServiceData) => Promise<CommandResponse>;
  const run = (call: Call, failText: string) => (e: string, sd: ServiceData) =>
    settle(() => call(e, sd), failText, nothing);
  return {
    getConfig: (e: string, sd: ServiceData) =>
      settle(() => calls.getConfig(e, sd), `获取 ${name} 配置失败`, (data) => configFromReply(engine, data)),
    setDataPath: (e: string, sd: ServiceData, path: string) =>
      settle(() => calls.setDataPath(e, sd, path), `设置 ${name} 数据目录失败`, nothing),
    setLogPath: (e: string, sd: ServiceData, path: string) =>
      settle(() => calls.setLogPath(e, sd, path), `设置 ${name} 日志目录失败`, nothing),
    getStatus: (e: string, sd: ServiceData) =>
      settle(() => calls.getStatus(e, sd), `获取 ${name} 服务状态失败`, (data) =>
        (data as { isRunning?: unknown } | null)?.isRunning === true,
      ),
    start: run(calls.start, `启动 ${name} 服务失败`),
    stop: run(calls.stop, `停止 ${name} 服务失败`),
    restart: run(calls.restart, `重启 ${name} 服务失败`),
  };
}

export interface PostgresqlConfig {
  dataPath: string;
  port: number;
}

/** The PostgreSQL wrappers: a rejection becomes the failure text and a console line. */
async function pgSettle<T>(
  call: () => Promise<CommandResponse>,
  texts: { ok: string; fail: string; console: string },
  pick: (data: unknown) => T,
): Promise<Outcome<T>> {
  try {
    const reply = await call();
    return {
      success: reply.success,
      message: reply.message || (reply.success ? texts.ok : texts.fail),
      ...(reply.success ? { value: pick(reply.data) } : {}),
    };
  } catch (error) {
    pageConsole.error(texts.console, error);
    return { success: false, message: texts.fail };
  }
}

const pgTexts = (ok: string, fail: string, what: string) => ({ ok, fail, console: `${what}失败:` });

export const postgresqlActions = {
  getPostgresqlConfig: (e: string, sd: ServiceData) =>
    pgSettle(
      () => postgresqlCommands.getConfig(e, sd),
      pgTexts("", "获取 PostgreSQL 配置失败", "获取 PostgreSQL 配置"),
      (data): PostgresqlConfig => {
        const d = (data ?? {}) as { dataPath?: unknown; port?: unknown };
        return { dataPath: text(d.dataPath) ?? "", port: number(d.port) ?? 5432 };
      },
    ),
  setPostgresqlDataPath: (e: string, sd: ServiceData, dataPath: string) =>
    pgSettle(() => postgresqlCommands.setDataPath(e, sd, dataPath), pgTexts("设置成功", "设置失败", "设置 PostgreSQL 数据目录"), nothing),
  setPostgresqlPort: (e: string, sd: ServiceData, port: number) =>
    pgSettle(() => postgresqlCommands.setPort(e, sd, port), pgTexts("设置成功", "设置失败", "设置 PostgreSQL 端口"), nothing),
  getPostgresqlServiceStatus: (e: string, sd: ServiceData) =>
    pgSettle(() => postgresqlCommands.getStatus(e, sd), pgTexts("", "获取状态失败", "获取 PostgreSQL 服务状态"), (data) =>
      (data as { isRunning?: unknown } | null)?.isRunning === true,
    ),
  startPostgresqlService: (e: string, sd: ServiceData) =>
    pgSettle(() => postgresqlCommands.start(e, sd), pgTexts("启动成功", "启动失败", "启动 PostgreSQL 服务"), nothing),
  stopPostgresqlService: (e: string, sd: ServiceData) =>
    pgSettle(() => postgresqlCommands.stop(e, sd), pgTexts("停止成功", "停止失败", "停止 PostgreSQL 服务"), nothing),
  restartPostgresqlService: (e: string, sd: ServiceData) =>
    pgSettle(() => postgresqlCommands.restart(e, sd), pgTexts("重启成功", "重启失败", "重启 PostgreSQL 服务"), nothing),
};

/** What the port field holds: the whole number its text starts with, or none. */
export function portFromText(input: string): number | undefined {
  const n = Number.parseInt(input, 10);
  return Number.isNaN(n) ? undefined : n;
}
