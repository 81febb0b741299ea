import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLogStore } from "@/stores/log-store";
import { resetPage, useFakeHost } from "@/test/reset";
import type { ServiceData } from "@/types/records";
import { ipcCreateMongodbUser, ipcInitializeMongodb } from "./commands/mongodb";
import { ipcAddHost } from "./commands/hosts";
import { ipcSaveServiceData } from "./commands/service-data";
import { ipcSetAiApiKey, ipcGetAiApiKey } from "./commands/ai-key";
import { maskSecrets, SECRET_MASK } from "./mask";
import { pageConsole } from "./page-console";

const SECRET = "s3cr3t-VALUE";

describe("maskSecrets", () => {
  it.each([
    ["hosts password", { password: SECRET, ip: "127.0.0.1" }, { password: SECRET_MASK, ip: "127.0.0.1" }],
    ["root password", { rootPassword: SECRET }, { rootPassword: SECRET_MASK }],
    ["admin password", { adminPassword: SECRET, adminUsername: "root" }, { adminPassword: SECRET_MASK, adminUsername: "root" }],
    ["assistant key", { data: { apiKey: SECRET } }, { data: { apiKey: SECRET_MASK } }],
    ["absent assistant key", { data: { apiKey: null } }, { data: { apiKey: null } }],
    [
      "metadata nested in arguments",
      { args: ["env", { metadata: { MYSQL_ROOT_PASSWORD: SECRET, MYSQL_PORT: 3306 } }] },
      { args: ["env", { metadata: { MYSQL_ROOT_PASSWORD: SECRET_MASK, MYSQL_PORT: 3306 } }] },
    ],
    [
      "metadata deep in a reply list",
      { serviceDatas: [{ metadata: { nested: { MONGODB_ADMIN_PASSWORD: SECRET } } }] },
      { serviceDatas: [{ metadata: { nested: { MONGODB_ADMIN_PASSWORD: SECRET_MASK } } }] },
    ],
    ["keys that only look alike", { passwordHint: "x", PASSWORD_FILE: "/p" }, { passwordHint: "x", PASSWORD_FILE: "/p" }],
    ["plain values", "text", "text"],
  ])("%s", (_name, input, expected) => {
    const before = JSON.stringify(input);
    expect(maskSecrets(input)).toEqual(expected);
    expect(JSON.stringify(input)).toBe(before);
  });

  it("copes with cycles", () => {
    const record: Record<string, unknown> = { password: SECRET };
    record.self = record;
    const masked = maskSecrets(record) as Record<string, unknown>;
    expect(masked.password).toBe(SECRET_MASK);
    expect(masked.self).toBe(masked);
  });
});

describe("secrets never reach a record or the console", () => {
  let printed: string[];
  const record: ServiceData = {
    id: "a1serv",
    name: "MySQL",
    type: "mysql",
    version: "8.0.35",
    status: "inactive",
    metadata: { MYSQL_ROOT_PASSWORD: SECRET, MYSQL_PORT: 3306 },
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
  };

  beforeEach(() => {
    resetPage();
    printed = [];
    for (const method of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => {
        printed.push(JSON.stringify(args));
      });
    }
    useFakeHost({
      create_mongodb_user: () => ({ success: true, message: "ok", data: null }),
      initialize_mongodb: (args) => ({
        success: true,
        message: "MongoDB 初始化成功",
        data: { adminUsername: "root", adminPassword: args?.adminPassword },
      }),
      add_host: () => Promise.reject(`写入 hosts 文件失败`),
      save_service_data: () => ({ success: true, message: "ok", data: { serviceData: record } }),
      get_ai_api_key: () => ({ success: true, message: "", data: { apiKey: SECRET } }),
    });
  });
  afterEach(() => vi.restoreAllMocks());

  function everything(): string {
    return JSON.stringify(useLogStore.getState().logEntries) + printed.join("\n");
  }

  it.each([
    ["create_mongodb_user", () =>
      ipcCreateMongodbUser("e", record, { username: "u", password: SECRET, databases: [], roles: [] })],
    ["initialize_mongodb with its reply", () =>
      ipcInitializeMongodb("e", record, { adminUsername: "root", adminPassword: SECRET })],
    ["a rejected hosts change", () =>
      ipcAddHost({ entry: { id: "1", ip: "127.0.0.1", hostname: "a.test", enabled: true }, password: SECRET })],
    ["metadata in argument and reply", () => ipcSaveServiceData("e", record)],
    ["the assistant key", async () => {
      await ipcSetAiApiKey({ apiKey: SECRET });
      return ipcGetAiApiKey();
    }],
    ["console output of a reply", async () => pageConsole.log("reply:", { data: { serviceDatas: [record] } })],
  ])("%s", async (_name, call) => {
    await Promise.resolve(call()).catch(() => {});
    const text = everything();
    expect(text.length).toBeGreaterThan(0);
    expect(text).not.toContain(SECRET);
  });
});
