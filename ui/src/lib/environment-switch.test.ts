// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import { env, fakeBackend, loadPage, record } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import type { AppConfig } from "@/types/records";
import { cleanIds, switchEnvAndServDatasActive } from "./environment-switch";
import { toast } from "./toast";

vi.mock("./toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

function setup(config: Partial<AppConfig>) {
  const backend = fakeBackend({
    config,
    environments: [env("A", "active"), env("B"), env("C", "active")],
    services: {
      A: [record("a1", "custom", "1.0.0", "active")],
      B: [record("b1", "custom")],
      C: [record("c1", "custom", "1.0.0", "active")],
    },
  });
  loadPage(backend);
  return backend;
}

// B activated with its one record.
const ACTIVATE_B = ["activate_environment B", "get_environment_all_service_datas B", "active_service_data b1"];
// B joins A in the list, others kept.
const B_JOINS_A = { ids: ["A", "B"], id: "B", after: { A: "active", B: "active", C: "active" } };

const statuses = () =>
  Object.fromEntries(useEnvironmentStore.getState().environments.map((e) => [e.id, e.status]));

describe("switching an environment", () => {
  beforeEach(() => {
    resetPage();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    {
      name: "on, others deactivated first: the list becomes that id alone",
      config: { deactivateOtherEnvironmentsOnActivate: true, lastUsedEnvironmentIds: ["A", "C"] },
      target: "B",
      commands: [
        "deactivate_environment A",
        "deactive_service_data a1",
        "deactivate_environment C",
        "deactive_service_data c1",
        ...ACTIVATE_B,
        "set_app_config",
      ],
      ids: ["B"],
      id: "B",
      after: { A: "inactive", B: "active", C: "inactive" },
    },
    {
      name: "on, others kept: the id moves to the end",
      config: {
        deactivateOtherEnvironmentsOnActivate: false,
        lastUsedEnvironmentIds: ["B", "A"],
        lastUsedEnvironmentId: "A",
      },
      target: "B",
      commands: [...ACTIVATE_B, "set_app_config"],
      ...B_JOINS_A,
    },
    {
      name: "on with only the single id stored: it is the list the new id joins",
      config: {
        deactivateOtherEnvironmentsOnActivate: false,
        lastUsedEnvironmentIds: [],
        lastUsedEnvironmentId: "A",
      },
      target: "B",
      commands: [...ACTIVATE_B, "set_app_config"],
      ...B_JOINS_A,
    },
    {
      name: "off, the last id leaves: the single id is cleared to null",
      config: { lastUsedEnvironmentIds: ["A"], lastUsedEnvironmentId: "A" },
      target: "A",
      commands: ["deactivate_environment A", "deactive_service_data a1", "set_app_config"],
      ids: [],
      id: null,
      after: { A: "inactive", B: "inactive", C: "active" },
    },
    {
      name: "off, an id not in the list: nothing written",
      config: { lastUsedEnvironmentIds: ["A"], lastUsedEnvironmentId: "A" },
      target: "C",
      commands: ["deactivate_environment C", "deactive_service_data c1"],
      ids: ["A"],
      id: "A",
      after: { A: "active", B: "inactive", C: "inactive" },
    },
    {
      name: "on, others kept, already last: nothing written",
      config: {
        deactivateOtherEnvironmentsOnActivate: false,
        lastUsedEnvironmentIds: ["A", "B"],
        lastUsedEnvironmentId: "B",
      },
      target: "B",
      commands: ACTIVATE_B,
      ...B_JOINS_A,
    },
  ])("$name", async ({ config, target, commands, ids, id, after }) => {
    const backend = setup(config);
    const environment = useEnvironmentStore.getState().environments.find((e) => e.id === target)!;
    await switchEnvAndServDatasActive(environment);
    expect(backend.calls()).toEqual(commands);
    expect(backend.config.lastUsedEnvironmentIds).toEqual(ids);
    expect(backend.config.lastUsedEnvironmentId).toBe(id);
    expect(useSettingsStore.getState().systemSettings?.lastUsedEnvironmentIds).toEqual(ids);
    expect(statuses()).toEqual(after);
    expect(useUiStore.getState().isAppLoading).toBe(false);
  });

  it("without a loaded configuration: others are deactivated and nothing is recorded", async () => {
    const backend = setup({});
    useSettingsStore.setState({ systemSettings: undefined });
    const warn = vi.mocked(console.warn);
    await switchEnvAndServDatasActive(useEnvironmentStore.getState().environments[1]!);
    expect(backend.calls()).not.toContain("set_app_config");
    expect(backend.calls()).toContain("deactivate_environment A");
    expect(warn).toHaveBeenCalledWith("系统设置未初始化，无法保存最后使用的环境记录");
  });

  it.each([
    { name: "switching A off", target: 0, commands: ["deactivate_environment A"] },
    { name: "switching B on, which first switches A off", target: 1, commands: ["deactivate_environment A"] },
  ])("a switch-off the back end refuses changes nothing and says why: $name", async ({ target, commands }) => {
    const backend = setup({ lastUsedEnvironmentIds: ["A", "C"] });
    const refusal = "停用失败: PostgreSQL 15.6 (环境 A) 正在运行 (pid 795)，请先停止该服务";
    backend.host.script.deactivate_environment = (a) =>
      (a?.environment as { id: string }).id === "A"
        ? { success: false, message: refusal }
        : { success: true, message: "", data: null };
    await switchEnvAndServDatasActive(useEnvironmentStore.getState().environments[target]!);
    expect(backend.calls()).toEqual(commands);
    expect(statuses()).toEqual({ A: "active", B: "inactive", C: "active" });
    expect(useEnvironmentStore.getState().environments[0]!.serviceDatas[0]!.status).toBe("active");
    expect(backend.config.lastUsedEnvironmentIds).toEqual(["A", "C"]);
    expect(toast.error).toHaveBeenCalledWith('停用环境 "环境 A" 失败', refusal);
  });

  it("shows the overlay only after 300 ms and always clears it, also after a rejection", async () => {
    vi.useFakeTimers();
    const backend = setup({});
    let release!: () => void;
    backend.host.script.activate_environment = () =>
      new Promise((_, reject) => {
        release = () => reject(new Error("bridge gone"));
      });
    useUiStore.setState({ isAppLoading: false });
    const running = switchEnvAndServDatasActive(useEnvironmentStore.getState().environments[1]!);
    const settled = running.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(299);
    expect(useUiStore.getState().isAppLoading).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(useUiStore.getState().isAppLoading).toBe(true);
    release();
    expect(await settled).toBe("bridge gone");
    expect(useUiStore.getState().isAppLoading).toBe(false);
  });

  it("a switch under 300 ms never shows the overlay", async () => {
    setup({});
    useUiStore.setState({ isAppLoading: false });
    const seen: boolean[] = [];
    const unsubscribe = useUiStore.subscribe((s) => seen.push(s.isAppLoading));
    await switchEnvAndServDatasActive(useEnvironmentStore.getState().environments[1]!);
    unsubscribe();
    expect(seen).not.toContain(true);
  });

  it("drops empty and repeated ids, keeping the first", () => {
    expect(cleanIds(["A", "", "B", "A", "C", "B"])).toEqual(["A", "B", "C"]);
  });
});
