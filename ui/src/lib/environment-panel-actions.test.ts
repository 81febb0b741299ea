// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { env, fakeBackend, loadPage } from "@/test/fake-backend";
import { logMessages, resetPage } from "@/test/reset";
import { toast } from "./toast";
import {
  deleteEnvironmentFromPanel,
  dropEnvironment,
  filterEnvironments,
  submitEnvironmentDialog,
  visibleActionCount,
} from "./environment-panel-actions";

vi.mock("./toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const pageIds = () => useEnvironmentStore.getState().environments.map((e) => e.id);
const byId = (id: string) => useEnvironmentStore.getState().environments.find((e) => e.id === id)!;

describe("environment panel actions", () => {
  beforeEach(() => {
    resetPage();
    vi.mocked(toast.error).mockClear();
    vi.mocked(toast.success).mockClear();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });

  it("the first environment is created with sort 1, selected and activated at once", async () => {
    const backend = fakeBackend();
    loadPage(backend);
    expect(await submitEnvironmentDialog("  前端  ", undefined)).toBe(true);
    const [created] = useEnvironmentStore.getState().environments;
    expect(created).toMatchObject({ name: "前端", sort: 1, status: "active", metadata: {} });
    expect(created!.id).toMatch(/env$/);
    expect(created!.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(useEnvironmentStore.getState().selectedEnvironmentId).toBe(created!.id);
    expect(backend.calls()).toEqual(["create_environment " + created!.id, "activate_environment " + created!.id]);
    expect(toast.success).toHaveBeenCalledWith("环境已创建");
  });

  it("with an active environment a new one stays inactive and takes the next sort", async () => {
    const backend = fakeBackend({ environments: [env("A", "active", { sort: 4 }), env("B")] });
    loadPage(backend);
    await submitEnvironmentDialog("新", undefined);
    const created = useEnvironmentStore.getState().environments.find((e) => e.name === "新")!;
    expect(created).toMatchObject({ sort: 5, status: "inactive" });
    expect(backend.calls()).toEqual(["create_environment " + created.id]);
  });

  it.each([
    { name: "blank", text: "   ", error: "请输入环境名称", closes: false },
    { name: "equal after trimming", text: " 环境 A ", error: "环境名称已存在，请使用其他名称", closes: false },
    { name: "differs only in case", text: "环境 a", error: undefined, closes: true },
  ])("a new name that is $name", async ({ text, error, closes }) => {
    const backend = fakeBackend({ environments: [env("A", "active"), { ...env("x"), name: "环境 A" }] });
    loadPage(backend);
    expect(await submitEnvironmentDialog(text, undefined)).toBe(closes);
    if (error) {
      expect(toast.error).toHaveBeenCalledWith(error);
      expect(backend.calls()).toEqual([]);
    } else {
      expect(backend.calls()[0]).toMatch(/^create_environment /);
    }
  });

  it("a failed creation keeps the dialog open with the reply's message", async () => {
    const backend = fakeBackend({}, { create_environment: () => ({ success: false, message: "磁盘已满", data: null }) });
    loadPage(backend);
    expect(await submitEnvironmentDialog("新", undefined)).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("创建环境失败: 磁盘已满");
    expect(pageIds()).toEqual([]);
  });

  it("renaming keeps its own name allowed, saves and records the change", async () => {
    const backend = fakeBackend({ environments: [env("A")] });
    loadPage(backend);
    expect(await submitEnvironmentDialog("环境 A ", byId("A"))).toBe(true);
    expect(await submitEnvironmentDialog("后端", byId("A"))).toBe(true);
    expect(byId("A").name).toBe("后端");
    expect(backend.environments.get("A")!.name).toBe("后端");
    expect(logMessages()).toContain("info 保存环境信息: 环境 A -> 后端");
    expect(toast.success).toHaveBeenCalledWith("环境已更新");
  });

  it("an active environment is not deleted; an inactive one is and the selection clears", async () => {
    const backend = fakeBackend({ environments: [env("A", "active"), env("B")] });
    loadPage(backend, "B");
    await deleteEnvironmentFromPanel(byId("A"));
    expect(toast.error).toHaveBeenCalledWith("无法删除活跃的环境，请先停用");
    expect(logMessages()).toContain("error 删除环境失败: 环境 A 仍处于活跃状态");
    await deleteEnvironmentFromPanel(byId("B"));
    expect(backend.calls()).toEqual(["get_removal_data_folders B", "delete_environment B"]);
    expect(pageIds()).toEqual(["A"]);
    expect(useEnvironmentStore.getState().selectedEnvironmentId).toBe("");
    expect(toast.success).toHaveBeenCalledWith('环境 "环境 B" 已删除');
  });

  it("a drop moves the row to the target's index and saves every sort from 0", async () => {
    const backend = fakeBackend({
      environments: [env("A", "inactive", { sort: 1 }), env("B", "inactive", { sort: 2 }), env("C", "inactive", { sort: 3 })],
    });
    loadPage(backend);
    await dropEnvironment("C", "A");
    expect(pageIds()).toEqual(["C", "A", "B"]);
    expect(useEnvironmentStore.getState().environments.map((e) => e.sort)).toEqual([0, 1, 2]);
    expect(backend.calls()).toEqual(["save_environment C", "save_environment A", "save_environment B"]);
    expect([...backend.environments.values()].map((e) => [e.id, e.sort])).toEqual([
      ["A", 1],
      ["B", 2],
      ["C", 0],
    ]);
    expect(logMessages()).toContain("info 环境排序变更: C -> 索引 0");
  });

  it("a failed save keeps the new order on the page", async () => {
    const backend = fakeBackend(
      { environments: [env("A", "inactive", { sort: 1 }), env("B", "inactive", { sort: 2 })] },
      { save_environment: () => ({ success: false, message: "写入失败", data: null }) },
    );
    loadPage(backend);
    await dropEnvironment("B", "A");
    expect(pageIds()).toEqual(["B", "A"]);
    expect(console.error).toHaveBeenCalledWith("保存环境 环境 B 失败:", "写入失败");
  });

  it("the list is shown by sort, then by list order, and filtered without case", () => {
    const list = [
      { ...env("A", "inactive", { sort: 2 }), name: "Web", serviceDatas: [] },
      { ...env("B"), name: "web-api", serviceDatas: [] },
      { ...env("C", "inactive", { sort: 2 }), name: "数据", serviceDatas: [] },
      { ...env("D"), name: "Mobile", serviceDatas: [] },
    ];
    expect(filterEnvironments(list, "").map((e) => e.id)).toEqual(["B", "D", "A", "C"]);
    expect(filterEnvironments(list, "WEB").map((e) => e.id)).toEqual(["B", "A"]);
  });

  it.each([
    { width: 200, button: 28, expected: 5 },
    { width: 140, button: 28, expected: 5 },
    { width: 139, button: 28, expected: 3 },
    { width: 90, button: 28, expected: 2 },
    { width: 30, button: 28, expected: 0 },
    { width: 100, button: 0, expected: 2 },
  ])("a bar of $width px with $button px buttons shows $expected of 5", ({ width, button, expected }) => {
    expect(visibleActionCount(width, button, 5)).toBe(expected);
  });
});
