import { describe, expect, it } from "vitest";
import type { MongodbInitResult } from "@/types/services";
import {
  folded,
  grantLists,
  grantsOfUser,
  INITIAL_INIT_FORM,
  initRefusal,
  initSuccessText,
  metadataAfterInit,
  setGrant,
  stepLabel,
} from "./mongodb-page";

const reply: MongodbInitResult = {
  configPath: "/q/envs/E/mongodb/8.0.4/mongod.conf",
  dataPath: "/q/envs/E/mongodb/8.0.4/data",
  logPath: "/q/envs/E/mongodb/8.0.4/logs",
  keyfilePath: "",
  adminUsername: "root",
  port: "27017",
  bindIp: "127.0.0.1",
  replicaSetInitialized: false,
};

describe("MongoDB initialisation", () => {
  it.each([
    { replicaSet: false, initialised: false, text: "MongoDB 初始化成功" },
    { replicaSet: true, initialised: false, text: "MongoDB 初始化成功（副本集初始化失败，服务可正常使用）" },
    { replicaSet: true, initialised: true, text: "MongoDB 初始化成功（副本集已启用）" },
  ])("replica set asked $replicaSet, initiated $initialised", ({ replicaSet, initialised, text }) => {
    expect(initSuccessText({ replicaSetInitialized: initialised }, replicaSet)).toBe(text);
  });

  it("keeps the paths and the administrator's name, never a password", () => {
    const before = { OTHER: 1, MONGODB_CONFIG: "/old.conf", MONGODB_ADMIN_PASSWORD: "stale" };
    expect(metadataAfterInit(before, reply)).toEqual({
      OTHER: 1,
      MONGODB_CONFIG: reply.configPath,
      MONGODB_KEYFILE_PATH: "",
      MONGODB_ADMIN_USERNAME: "root",
    });
    expect(before.MONGODB_ADMIN_PASSWORD).toBe("stale");
  });

  it.each([
    { form: { adminPassword: "" }, reset: false, running: false, refusal: "请输入管理员用户名和密码" },
    { form: { adminUsername: "", adminPassword: "p" }, reset: false, running: false, refusal: "请输入管理员用户名和密码" },
    { form: { adminPassword: "p" }, reset: true, running: true, refusal: "MongoDB 正在运行中,请先停止服务后再进行重置" },
    { form: { adminPassword: "p" }, reset: false, running: true, refusal: undefined },
  ])("refuses $refusal", ({ form, reset, running, refusal }) => {
    expect(initRefusal({ ...INITIAL_INIT_FORM, ...form }, reset, running)).toBe(refusal);
  });

  it("labels the known steps and shows others as they come", () => {
    expect(stepLabel("mongodb_create_admin")).toBe("创建管理员用户");
    expect(stepLabel("error")).toBe("错误");
    expect(stepLabel("mongodb_new_step")).toBe("mongodb_new_step");
  });
});

describe("role grants", () => {
  it("a later role on a database replaces the earlier one in its place", () => {
    const user = {
      _id: "admin.app",
      user: "app",
      db: "admin",
      roles: [
        { role: "read", db: "shop" },
        { role: "read", db: "logs" },
        { role: "readWrite", db: "shop" },
      ],
    };
    expect(grantLists(grantsOfUser(user))).toEqual({ databases: ["shop", "logs"], roles: ["readWrite", "read"] });
  });

  it("ticking sets or replaces a database's role in the order chosen; clearing removes the database", () => {
    // A database named like a number keeps its place (an object's keys would move it first).
    let grants = setGrant([], "app", "read");
    grants = setGrant(grants, "2024", "readWrite");
    grants = setGrant(grants, "app", "readWrite");
    expect(grantLists(grants)).toEqual({ databases: ["app", "2024"], roles: ["readWrite", "readWrite"] });
    expect(grantLists(setGrant(grants, "app", undefined))).toEqual({ databases: ["2024"], roles: ["readWrite"] });
  });
});

describe("folded lists", () => {
  it.each([
    { count: 4, unfolded: false, shown: 4, hidden: 0 },
    { count: 5, unfolded: false, shown: 4, hidden: 1 },
    { count: 7, unfolded: true, shown: 7, hidden: 3 },
  ])("$count items, unfolded $unfolded", ({ count, unfolded, shown, hidden }) => {
    const result = folded(Array.from({ length: count }, (_, i) => i), unfolded);
    expect([result.shown.length, result.hidden]).toEqual([shown, hidden]);
  });
});
