// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { selectSelectedServiceDatas, useEnvironmentStore } from "@/stores/environment-store";
import { env, fakeBackend, loadPage, record } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import { addFixedService, addInstallableService, fetchVersionEntries } from "./add-service";
import { renameFromCard, removeFromCard, toggleFromCard } from "./service-card-actions";
import { reorderServices, updateServicesOrder } from "./service-data-actions";
import { toast } from "./toast";

vi.mock("./toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const list = () => selectSelectedServiceDatas(useEnvironmentStore.getState()) ?? [];

function page(status: "active" | "inactive" = "active", services = [record("m", "mysql", "8.0.35")]) {
  const backend = fakeBackend({
    environments: [env("E", status), env("F", "active")],
    services: { E: services },
    installed: ["nodejs v22.1.0"],
  });
  loadPage(backend, "E");
  return backend;
}

describe("service list actions", () => {
  beforeEach(() => {
    resetPage();
    for (const fn of Object.values(toast)) vi.mocked(fn).mockClear();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });

  it("a second record of a type is refused before anything is sent; custom may repeat", async () => {
    const backend = page("active", [record("m", "mysql"), record("c", "custom")]);
    expect(await addFixedService("custom")).toBeDefined();
    expect(await addInstallableService("mysql", { version: "8.4.0", isDownloaded: true })).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith("当前环境已存在 MySQL 服务，每个环境只能有一个同类型服务");
    expect(backend.calls().filter((c) => c.startsWith("create_service_data"))).toHaveLength(1);
  });

  it("a new record gets an id of 8 hex digits, 6 digits and serv, its type's name, and is selected", async () => {
    const backend = page();
    const created = await addFixedService("host");
    expect(created).toMatchObject({ name: "Hosts 管理", type: "host", version: "1.0.0" });
    expect(created!.id).toMatch(/^[0-9a-f]{8}\d{6}serv$/);
    expect(list().map((sd) => sd.id)).toEqual(["m", created!.id]);
    expect(useEnvironmentStore.getState().selectedServiceDataId).toBe(created!.id);
    expect(backend.services.get("E")).toHaveLength(2);
  });

  it.each([
    { name: "downloaded, selected environment active: created and activated", status: "active", downloaded: true, asks: false, activated: true },
    { name: "downloaded, selected environment inactive: only created", status: "inactive", downloaded: true, asks: false, activated: false },
    { name: "not downloaded: created, download asked, not activated", status: "active", downloaded: false, asks: true, activated: false },
  ] as const)("$name", async ({ status, downloaded, asks, activated }) => {
    const backend = page(status, []);
    const version = downloaded ? "v22.1.0" : "v24.0.0";
    const question = await addInstallableService("nodejs", { version, isDownloaded: downloaded });
    expect(question !== undefined).toBe(asks);
    if (question) expect(question).toMatchObject({ serviceType: "nodejs", version });
    expect(backend.calls().some((c) => c.startsWith("active_service_data"))).toBe(activated);
    expect(list()[0]?.status).toBe(activated ? "active" : "inactive");
  });

  it("the version list marks each installed version; a failed list names the type", async () => {
    fakeBackend(
      { installed: ["nodejs v22.1.0"] },
      {
        get_nodejs_versions: () => ({
          success: true,
          message: "",
          data: { versions: [{ version: "v24.0.0", date: "" }, { version: "v22.1.0", date: "", lts: true }] },
        }),
        get_nginx_versions: () => ({ success: false, message: "", data: null }),
        get_python_versions: () => Promise.reject(new Error("断开")),
      },
    );
    expect(await fetchVersionEntries("nodejs")).toEqual([
      { version: "v24.0.0", isDownloaded: false },
      { version: "v22.1.0", isDownloaded: true },
    ]);
    expect(await fetchVersionEntries("nginx")).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith("获取 nginx 版本列表失败: 未知错误");
    expect(await fetchVersionEntries("python")).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith("获取 python 版本列表异常: 断开");
  });

  it("dragging the last card to the top renumbers every sort from 0 and keeps the selection", async () => {
    const backend = page("active", [
      record("a", "custom", "1.0.0", "inactive", { sort: 0 }),
      record("b", "host", "1.0.0", "inactive", { sort: 1 }),
      record("c", "ssl", "1.0.0", "inactive", { sort: 2 }),
    ]);
    useEnvironmentStore.getState().selectServiceData("b");
    const next = reorderServices(list(), "c", "a")!;
    await updateServicesOrder(next);
    expect(list().map((sd) => [sd.id, sd.sort])).toEqual([["c", 0], ["a", 1], ["b", 2]]);
    expect(useEnvironmentStore.getState().selectedServiceDataId).toBe("b");
    expect(backend.calls()).toEqual(["save_service_data c", "save_service_data a", "save_service_data b"]);
    expect(backend.services.get("E")!.map((sd) => [sd.id, sd.sort])).toEqual([["a", 1], ["b", 2], ["c", 0]]);
    expect(reorderServices(list(), "a", "a")).toBeUndefined();
  });

  it("toggling in an inactive environment asks to switch it on instead", async () => {
    const backend = page("inactive", [record("c", "custom")]);
    const ask = await toggleFromCard(list()[0]!);
    expect(ask?.id).toBe("E");
    expect(backend.calls()).toEqual([]);
  });

  it.each([
    { name: "a custom record is activated", sd: record("c", "custom"), text: "服务已启动", status: "active", kind: "success" },
    { name: "an active record is deactivated", sd: record("c", "custom", "1.0.0", "active"), text: "服务已停止", status: "inactive", kind: "success" },
    { name: "a version not installed is not activated", sd: record("n", "nodejs", "v9.0.0"), text: "启动服务失败: 服务未安装", status: "inactive", kind: "error" },
  ] as const)("toggle: $name", async ({ sd, text, status, kind }) => {
    const backend = page("active", [sd]);
    await toggleFromCard(list()[0]!);
    expect(toast[kind]).toHaveBeenCalledWith(text);
    expect(list()[0]!.status).toBe(status);
    if (kind === "error") expect(backend.calls().some((c) => c.startsWith("active_service_data"))).toBe(false);
  });

  it("renaming: blanks are refused; a name is trimmed and saved", async () => {
    const backend = page();
    expect(await renameFromCard(list()[0]!, "   ")).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("名称不能为空");
    expect(await renameFromCard(list()[0]!, " 主库 ")).toBe(true);
    expect(list()[0]!.name).toBe("主库");
    expect(backend.services.get("E")![0]!.name).toBe("主库");
    expect(toast.success).toHaveBeenCalledWith("服务名称已更新");
  });

  it("a rename and a reorder from stale copies keep a setting stored since; the page takes the stored record", async () => {
    const backend = page("active", [
      record("p", "postgresql", "15.6", "inactive", { sort: 0, metadata: { PGDATA: "/d" } }),
      record("n", "nodejs", "v22.1.0", "inactive", { sort: 1 }),
    ]);
    // Another window or the command line sets the port; the page's copies do not know it.
    backend.services.get("E")![0]!.metadata = { PGDATA: "/d", PGPORT: 5433 };
    expect(await renameFromCard(list()[0]!, "主库")).toBe(true);
    await updateServicesOrder(reorderServices(list(), "n", "p")!);
    const stored = backend.services.get("E")!.find((sd) => sd.id === "p")!;
    expect([stored.name, stored.sort, stored.metadata]).toEqual(["主库", 1, { PGDATA: "/d", PGPORT: 5433 }]);
    expect(list().map((sd) => [sd.id, sd.sort, sd.metadata?.PGPORT])).toEqual([["n", 0, undefined], ["p", 1, 5433]]);
  });

  it("a refused rename says why beneath its notification", async () => {
    const backend = page("active", [record("p", "postgresql", "15.6")]);
    const refusal = "服务数据不存在: postgresql 15.6 (环境 E)";
    backend.host.script.save_service_data = () => ({ success: false, message: refusal });
    expect(await renameFromCard(list()[0]!, "主库")).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("更新服务名称失败", refusal);
    expect(list()[0]!.name).toBe("postgresql");
  });

  it("removing: an active record stays; an inactive one goes and the selection clears", async () => {
    const backend = page("active", [record("a", "custom", "1.0.0", "active"), record("b", "host")]);
    useEnvironmentStore.getState().selectServiceData("b");
    await removeFromCard(list()[0]!);
    expect(toast.error).toHaveBeenCalledWith("无法删除活跃的服务，请先停止服务");
    await removeFromCard(list()[1]!);
    expect(list().map((sd) => sd.id)).toEqual(["a"]);
    expect(useEnvironmentStore.getState().selectedServiceDataId).toBe("");
    expect(backend.calls()).toEqual(["delete_service_data b"]);
  });
});
