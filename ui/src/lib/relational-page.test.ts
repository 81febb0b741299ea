import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetPage, useFakeHost } from "@/test/reset";
import type { ServiceData } from "@/types/records";
import { configFromReply, mysqlFamilyActions, portFromText, postgresqlActions } from "./relational-page";

const record = { id: "s", name: "x", type: "mysql", version: "8.0.35", status: "active", createdAt: "t", updatedAt: "t" } as ServiceData;

describe("the MySQL-family configuration", () => {
  it.each([
    {
      engine: "mysql" as const,
      data: { MYSQL_DATA: "/d", MYSQL_LOG: "/l", MYSQL_PORT: 3307, MARIADB_DATA: "/other" },
      expected: { configPath: "", dataPath: "/d", logPath: "/l", port: 3307, bindIp: "localhost" },
    },
    {
      engine: "mariadb" as const,
      data: { MARIADB_DATA: "/m", MYSQL_DATA: "/other" },
      expected: { configPath: "", dataPath: "/m", logPath: "", port: 3306, bindIp: "localhost" },
    },
    { engine: "mysql" as const, data: null, expected: { configPath: "", dataPath: "", logPath: "", port: 3306, bindIp: "localhost" } },
    {
      engine: "mysql" as const,
      data: { configPath: "/c/my.cnf", dataPath: "/p", port: 3310, bindIp: "0.0.0.0", MYSQL_DATA: "/d" },
      expected: { configPath: "/c/my.cnf", dataPath: "/p", logPath: "", port: 3310, bindIp: "0.0.0.0" },
    },
  ])("$engine reads $data", ({ engine, data, expected }) => {
    expect(configFromReply(engine, data)).toEqual(expected);
  });

  it("the port field keeps the whole number its text starts with", () => {
    expect([portFromText("5433"), portFromText("5433abc"), portFromText(""), portFromText("x1")]).toEqual([5433, 5433, undefined, undefined]);
  });
});

describe("the relational pages' wrappers", () => {
  beforeEach(() => {
    resetPage();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it.each([
    { engine: "mysql" as const, reply: () => Promise.reject(new Error("boom")), message: "启动 MySQL 服务失败: boom" },
    { engine: "mariadb" as const, reply: () => ({ success: false, message: "", data: null }), message: "启动 MariaDB 服务失败" },
    { engine: "mariadb" as const, reply: () => ({ success: false, message: "mysqld 可执行文件不存在", data: null }), message: "mysqld 可执行文件不存在" },
  ])("$engine start: $message", async ({ engine, reply, message }) => {
    useFakeHost({ [`start_${engine}_service`]: reply });
    expect(await mysqlFamilyActions(engine).start("E", record)).toEqual({ success: false, message });
  });

  it.each([
    { name: "a refusal without words", reply: () => ({ success: false, message: "", data: null }), expected: { success: false, message: "启动失败" } },
    { name: "a rejection", reply: () => Promise.reject(new Error("gone")), expected: { success: false, message: "启动失败" } },
    { name: "a success without words", reply: () => ({ success: true, message: "", data: null }), expected: { success: true, message: "启动成功", value: undefined } },
  ])("PostgreSQL start, $name", async ({ reply, expected }) => {
    useFakeHost({ start_postgresql_service: reply });
    expect(await postgresqlActions.startPostgresqlService("E", record)).toEqual(expected);
  });

  it("a rejected PostgreSQL status is not running and is written to the console", async () => {
    useFakeHost({ get_postgresql_service_status: () => Promise.reject(new Error("gone")) });
    expect(await postgresqlActions.getPostgresqlServiceStatus("E", record)).toEqual({ success: false, message: "获取状态失败" });
    expect(console.error).toHaveBeenCalledWith("获取 PostgreSQL 服务状态失败:", expect.anything());
  });
});
