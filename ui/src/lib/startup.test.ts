// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppConfig, Environment, ServiceData } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import { logMessages, resetPage, useFakeHost } from "@/test/reset";
import { callTargets } from "@/test/fake-backend";
import { DEFAULT_APP_CONFIG, type FakeHandler } from "./fake-host";
import { lastUsedEnvironmentIds, runStartup } from "./startup";
import { toast } from "./toast";

vi.mock("./toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const T = "2026-01-01T00:00:00Z";
const env = (id: string, status: "active" | "inactive"): Environment => ({
  id,
  name: `环境 ${id}`,
  status,
  createdAt: T,
  updatedAt: T,
});
const service = (id: string, type: ServiceData["type"], version: string, status: "active" | "inactive"): ServiceData => ({
  id,
  name: type,
  type,
  version,
  status,
  createdAt: T,
  updatedAt: T,
});

const baseConfig: AppConfig = { ...DEFAULT_APP_CONFIG, quomaFolder: "/tmp/q", lastUsedEnvironmentIds: ["A"] };

/** A small back end: environment A was left active with three services, B is inactive. */
function backend(config: AppConfig, overrides: Record<string, FakeHandler> = {}) {
  const services: Record<string, ServiceData[]> = {
    A: [
      service("a-mysql", "mysql", "8.0.35", "active"),
      service("a-node", "nodejs", "v20.19.1", "active"),
      service("a-custom", "custom", "1.0", "active"),
    ],
    B: [service("b-nginx", "nginx", "1.26.2", "inactive")],
  };
  const installed = new Set(["mysql 8.0.35", "nginx 1.26.2"]);
  const ok = (data: unknown = null) => ({ success: true, message: "ok", data });
  const script: Record<string, FakeHandler> = {
    get_app_config: () => ok({ appConfig: config }),
    get_all_environments: () => ok({ environments: [env("A", "active"), env("B", "inactive")] }),
    get_environment_all_service_datas: (a) => ({
      success: true,
      data: { serviceDatas: services[a?.environmentId as string] ?? [] },
    }),
    deactivate_environment: () => ok(),
    activate_environment: () => ok(),
    deactive_service_data: () => ok(),
    active_service_data: () => ok(),
    ...Object.fromEntries(
      ["mysql", "nodejs", "nginx"].map((type) => [
        `check_${type}_installed`,
        (a: Record<string, unknown> | undefined) => ok({ installed: installed.has(`${type} ${String(a?.version)}`) }),
      ]),
    ),
    ...overrides,
  };
  return useFakeHost(script);
}

const SWEEP_OF_A = [
  "get_app_config",
  "get_all_environments",
  "get_environment_all_service_datas A",
  "get_environment_all_service_datas B",
  "deactivate_environment A",
  "deactive_service_data a-mysql",
  "deactive_service_data a-node",
  "deactive_service_data a-custom",
];

// B activated again, its nginx record checked first.
const ACTIVATE_B = [
  "activate_environment B",
  "get_environment_all_service_datas B",
  "check_nginx_installed 1.26.2",
  "active_service_data b-nginx",
];

describe("start-up sequence", () => {
  let printed: string[];
  beforeEach(() => {
    resetPage();
    printed = [];
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation((...args: unknown[]) => {
        printed.push(args.map(String).join(" "));
      });
    }
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.mocked(toast.error).mockClear();
  });

  it.each([
    {
      name: "the environment left active is swept and activated again",
      config: baseConfig,
      expected: [
        ...SWEEP_OF_A,
        "activate_environment A",
        "get_environment_all_service_datas A",
        "check_mysql_installed 8.0.35",
        "active_service_data a-mysql",
        "check_nodejs_installed v20.19.1",
        "active_service_data a-custom",
      ],
      console: ["启用自动启动上次环境功能", "自动启动上次使用的环境: 环境 A", "尝试激活未安装的服务，已跳过: nodejs v20.19.1"],
    },
    {
      name: "automatic activation off: only the sweep",
      config: { ...baseConfig, autoActivateLastUsedEnvironmentOnAppStart: false },
      expected: SWEEP_OF_A,
      console: ["未启用自动启动上次环境功能"],
    },
    {
      name: "an empty id list falls back to lastUsedEnvironmentId",
      config: { ...baseConfig, lastUsedEnvironmentIds: [], lastUsedEnvironmentId: "B" },
      expected: [...SWEEP_OF_A, ...ACTIVATE_B],
      console: ["自动启动上次使用的环境: 环境 B"],
    },
    {
      name: "a last-used id without an environment is skipped",
      config: { ...baseConfig, lastUsedEnvironmentIds: ["gone", "", "B"] },
      expected: [...SWEEP_OF_A, ...ACTIVATE_B],
      console: ["历史环境 gone 不存在，已跳过自动启动"],
    },
    {
      name: "no last-used environment",
      config: { ...baseConfig, lastUsedEnvironmentIds: [] },
      expected: SWEEP_OF_A,
      console: ["未找到可自动启动的历史环境记录"],
    },
  ])("$name", async ({ config, expected, console: lines }) => {
    const host = backend(config);
    await runStartup();
    expect(callTargets(host)).toEqual(expected);
    for (const line of lines) expect(printed).toContain(line);
    expect(useUiStore.getState()).toMatchObject({ isQuomaInited: true, isAppLoading: false });
    expect(logMessages()).toContain("info Quoma 应用初始化完成");
  });

  it("after the sweep every environment and every deactivated service is inactive", async () => {
    backend({ ...baseConfig, autoActivateLastUsedEnvironmentOnAppStart: false });
    await runStartup();
    const environments = useEnvironmentStore.getState().environments;
    expect(environments.map((e) => e.status)).toEqual(["inactive", "inactive"]);
    expect(environments[0]?.serviceDatas.map((s) => s.status)).toEqual(["inactive", "inactive", "inactive"]);
  });

  it("an environment whose deactivation is refused stays active, and a toast says why", async () => {
    const refusal = "停用环境失败: 服务 mysql 8.0.35 仍在运行，请先停止";
    const host = backend(
      { ...baseConfig, lastUsedEnvironmentIds: ["B"] },
      { deactivate_environment: () => ({ success: false, message: refusal, data: null }) },
    );
    await runStartup();
    // A's services untouched: the back end still holds them active.
    expect(callTargets(host)).toEqual([...SWEEP_OF_A.slice(0, 5), ...ACTIVATE_B]);
    const [a, b] = useEnvironmentStore.getState().environments;
    expect(a?.status).toBe("active");
    expect(a?.serviceDatas.map((s) => s.status)).toEqual(["active", "active", "active"]);
    expect(b?.status).toBe("active");
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenCalledWith('停用环境 "环境 A" 失败', refusal);
    expect(useUiStore.getState().isQuomaInited).toBe(true);
  });

  it("marks what the activation turned on", async () => {
    backend(baseConfig);
    await runStartup();
    const a = useEnvironmentStore.getState().environments[0];
    expect(a?.status).toBe("active");
    expect(a?.serviceDatas.map((s) => `${s.id} ${s.status}`)).toEqual([
      "a-mysql active",
      "a-node inactive",
      "a-custom active",
    ]);
  });

  it("a failing service does not stop the next one, nor the start-up", async () => {
    const host = backend(
      { ...baseConfig, autoActivateLastUsedEnvironmentOnAppStart: false },
      { deactive_service_data: (a) => ({ success: (a?.serviceData as ServiceData).id !== "a-mysql", message: "锁失败" }) },
    );
    await runStartup();
    expect(callTargets(host)).toEqual(SWEEP_OF_A);
    expect(printed).toContain("停用服务失败: 锁失败");
    expect(useUiStore.getState().isQuomaInited).toBe(true);
  });

  it.each<{
    name: string;
    overrides: Record<string, FakeHandler>;
    expected: string[];
    inited: boolean;
    record: string;
  }>([
    {
      name: "get_app_config fails: no environment is read",
      overrides: { get_app_config: () => ({ success: false, message: "x", data: null }) },
      expected: ["get_app_config"],
      inited: true,
      record: "error 初始化系统设置失败",
    },
    {
      name: "get_all_environments fails: the list stays empty",
      overrides: { get_all_environments: () => ({ success: false, message: "x", data: null }) },
      expected: ["get_app_config", "get_all_environments"],
      inited: true,
      record: "info Quoma 应用初始化完成",
    },
    {
      name: "a rejected command ends the start-up",
      overrides: { get_all_environments: () => Promise.reject("读取环境失败") },
      expected: ["get_app_config", "get_all_environments"],
      inited: false,
      record: "error 启动失败: 读取环境失败",
    },
  ])("$name", async ({ overrides, expected, inited, record }) => {
    const host = backend(baseConfig, overrides);
    await runStartup();
    expect(callTargets(host)).toEqual(expected);
    expect(useEnvironmentStore.getState().environments).toEqual([]);
    expect(useUiStore.getState()).toMatchObject({ isQuomaInited: inited, isAppLoading: false });
    expect(logMessages()).toContain(record);
  });
});

describe("last-used ids", () => {
  it.each([
    [undefined, []],
    [{ ...baseConfig, lastUsedEnvironmentIds: ["", "A", "B"] }, ["A", "B"]],
    [{ ...baseConfig, lastUsedEnvironmentIds: [""], lastUsedEnvironmentId: "C" }, ["C"]],
    [{ ...baseConfig, lastUsedEnvironmentIds: [], lastUsedEnvironmentId: null }, []],
  ])("%#", (config, expected) => {
    expect(lastUsedEnvironmentIds(config)).toEqual(expected);
  });
});
