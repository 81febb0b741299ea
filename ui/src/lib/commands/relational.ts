// Wrappers of the MySQL, MariaDB and PostgreSQL pages. MySQL and MariaDB share one form.
import type { ServiceData } from "@/types/records";
import { invokeCommand, pollCommand } from "../bridge";
import { withCommandLog } from "../command-log";

type Engine = "mysql" | "mariadb";
const ENGINE_NAME: Record<Engine, string> = { mysql: "MySQL", mariadb: "MariaDB" };

function relationalWrappers(engine: Engine) {
  const name = ENGINE_NAME[engine];
  const run = (label: string, command: `${"start" | "stop" | "restart"}_${Engine}_service`) =>
    withCommandLog(label, (environmentId: string, serviceData: ServiceData) =>
      invokeCommand(command, { environmentId, serviceData }),
    );
  return {
    start: run(`启动 ${name} 服务`, `start_${engine}_service`),
    stop: run(`停止 ${name} 服务`, `stop_${engine}_service`),
    restart: run(`重启 ${name} 服务`, `restart_${engine}_service`),
    getConfig: withCommandLog(
      `获取 ${name} 配置`,
      (environmentId: string, serviceData: ServiceData) =>
        invokeCommand(`get_${engine}_config` as `get_${Engine}_config`, {
          environmentId,
          serviceData,
        }),
    ),
    setDataPath: withCommandLog(
      `设置 ${name} 数据目录`,
      (environmentId: string, serviceData: ServiceData, dataPath: string) =>
        invokeCommand(`set_${engine}_data_path` as `set_${Engine}_data_path`, {
          environmentId,
          serviceData,
          dataPath,
        }),
    ),
    setLogPath: withCommandLog(
      `设置 ${name} 日志目录`,
      (environmentId: string, serviceData: ServiceData, logPath: string) =>
        invokeCommand(`set_${engine}_log_path` as `set_${Engine}_log_path`, {
          environmentId,
          serviceData,
          logPath,
        }),
    ),
    // Polled every second by the page: silent, like every status poll.
    getStatus: withCommandLog(
      `获取 ${name} 服务状态`,
      (environmentId: string, serviceData: ServiceData) =>
        pollCommand(`get_${engine}_service_status` as `get_${Engine}_service_status`, {
          environmentId,
          serviceData,
        }),
      true,
    ),
  };
}

export type MysqlFamilyEngine = Engine;
export const ENGINE_NAMES = ENGINE_NAME;

export const mariadbCommands = relationalWrappers("mariadb");
export const mysqlCommands = relationalWrappers("mysql");

const pg = (environmentId: string, serviceData: ServiceData) => ({ environmentId, serviceData });

export const postgresqlCommands = {
  start: withCommandLog("启动 PostgreSQL 服务", (e: string, sd: ServiceData) =>
    invokeCommand("start_postgresql_service", pg(e, sd)),
  ),
  stop: withCommandLog("停止 PostgreSQL 服务", (e: string, sd: ServiceData) =>
    invokeCommand("stop_postgresql_service", pg(e, sd)),
  ),
  restart: withCommandLog("重启 PostgreSQL 服务", (e: string, sd: ServiceData) =>
    invokeCommand("restart_postgresql_service", pg(e, sd)),
  ),
  getConfig: withCommandLog("获取 PostgreSQL 配置", (e: string, sd: ServiceData) =>
    invokeCommand("get_postgresql_config", pg(e, sd)),
  ),
  setDataPath: withCommandLog(
    "设置 PostgreSQL 数据目录",
    (e: string, sd: ServiceData, dataPath: string) =>
      invokeCommand("set_postgresql_data_path", { ...pg(e, sd), dataPath }),
  ),
  setPort: withCommandLog("设置 PostgreSQL 端口", (e: string, sd: ServiceData, port: number) =>
    invokeCommand("set_postgresql_port", { ...pg(e, sd), port }),
  ),
  getStatus: withCommandLog(
    "获取 PostgreSQL 服务状态",
    (e: string, sd: ServiceData) => pollCommand("get_postgresql_service_status", pg(e, sd)),
    true,
  ),
};
