// @vitest-environment jsdom
// The MySQL, MariaDB and PostgreSQL pages against the fake back end.
import { cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "@/lib/toast";
import { useLogStore } from "@/stores/log-store";
import { record } from "@/test/fake-backend";
import { argsOf, button, freshServerPage, pageRecord, showServer, storedRecord } from "@/test/server-pages";
import type { Metadata } from "@/types/records";

configure({ asyncUtilTimeout: 5000 });
// Each case walks through several polls and replies; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const cell = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

const ENGINES = [
  { engine: "mysql", name: "MySQL", prefix: "MYSQL" },
  { engine: "mariadb", name: "MariaDB", prefix: "MARIADB" },
] as const;

describe.each(ENGINES)("$name page", ({ engine, name, prefix }) => {
  const server = (metadata: Metadata = {}, status: "active" | "inactive" = "active") =>
    record("r1", engine, "8.0.35", status, { metadata });

  beforeEach(freshServerPage);
  afterEach(cleanup);

  it("inactive: no buttons, no port, the disabled notes", () => {
    const backend = showServer(server({}, "inactive"));
    expect(cell("服务状态")).toBe("未激活");
    expect(cell("端口")).toBe("--");
    expect(cell("状态")).toBe("未激活");
    expect(screen.queryByRole("button", { name: "启动" })).toBeNull();
    expect(screen.getByText("服务未激活，配置功能已禁用")).toBeTruthy();
    expect(screen.getByText("服务未激活，快速操作功能已禁用")).toBeTruthy();
    expect(screen.getAllByText(`请先激活 ${name} 服务`)).toHaveLength(2);
    expect(backend.calls()).toEqual([]);
  });

  it("shows the stored settings, reads a running server as running and stops it through its own command", async () => {
    const backend = showServer(
      server({ [`${prefix}_DATA`]: "/srv/data", [`${prefix}_LOG`]: "/srv/log", [`${prefix}_PORT`]: 3307 }),
      {},
      (b) => b.running.add("r1"),
    );
    await waitFor(() => expect(field("数据目录").value).toBe("/srv/data"));
    expect(field("日志目录").value).toBe("/srv/log");
    expect(await screen.findByText("运行中", { selector: "span" })).toBeTruthy();
    expect(cell("服务状态")).toBe("运行中");
    expect(cell("端口")).toBe("3307");
    expect(button("启动").disabled).toBe(true);
    expect(button("停止").disabled).toBe(false);

    fireEvent.click(button("停止"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(`${name} 服务已停止`));
    await waitFor(() => expect(cell("服务状态")).toBe("已停止"));
    expect(screen.queryByText("运行中", { selector: "span" })).toBeNull();
    expect(argsOf(backend, `stop_${engine}_service`)).toHaveLength(1);

    fireEvent.click(button("启动"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(`${name} 服务启动成功`));
    expect(argsOf(backend, `start_${engine}_service`)[0]).toMatchObject({ environmentId: "E", serviceData: { id: "r1" } });
    // The status poll is silent; the button's own command is recorded.
    const records = useLogStore.getState().logEntries.map((e) => e.message).join("\n");
    expect(records).not.toContain("服务状态");
    expect(records).toContain(`[IPC] ${"启动"} ${name} 服务`);
  });

  it("a reply without port or host shows 3306 and localhost", async () => {
    showServer(server());
    await screen.findByText("连接信息");
    fireEvent.mouseDown(screen.getByRole("tab", { name: "连接信息" }));
    expect(field("主机").value).toBe("localhost");
    expect(field("端口").value).toBe("3306");
    fireEvent.click(button("MySQL Workbench"));
    expect(toast.info).toHaveBeenCalledWith("推荐使用 MySQL Workbench 或 DBeaver 等工具");
  });

  it("saving the data folder stores it in the page's record and reads the settings again from it", async () => {
    const backend = showServer(server({ [`${prefix}_DATA`]: "/srv/data" }));
    await waitFor(() => expect(button("保存数据目录配置").disabled).toBe(false));
    expect(button("保存日志目录配置").disabled).toBe(true);
    fireEvent.click(button("保存数据目录配置"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("数据目录设置成功"));
    expect(argsOf(backend, `set_${engine}_data_path`)[0]).toMatchObject({ dataPath: "/srv/data" });
    expect(pageRecord()?.metadata?.[`${prefix}_DATA`]).toBe("/srv/data");
    expect(storedRecord(backend, "r1")?.metadata?.[`${prefix}_DATA`]).toBe("/srv/data");
    await waitFor(() => expect(argsOf(backend, `get_${engine}_config`)).toHaveLength(2));
  });

  it.each([
    { what: "a refused start", command: "start", reply: () => ({ success: false, message: "mysqld 可执行文件不存在", data: null }), text: `启动 ${name} 服务失败: mysqld 可执行文件不存在` },
    { what: "a rejected start", command: "start", reply: () => Promise.reject(new Error("gone")), text: `启动 ${name} 服务失败: 启动 ${name} 服务失败: gone` },
    { what: "a refused setting", command: "data", reply: () => ({ success: false, message: "", data: null }), text: `设置数据目录失败: 设置 ${name} 数据目录失败` },
  ])("$what is shown", async ({ command, reply, text }) => {
    const commandName = command === "start" ? `start_${engine}_service` : `set_${engine}_data_path`;
    showServer(server({ [`${prefix}_DATA`]: "/d" }), { [commandName]: reply });
    const target = command === "start" ? "启动" : "保存数据目录配置";
    await waitFor(() => expect(button(target).disabled).toBe(false));
    fireEvent.click(button(target));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(field("数据目录").value).toBe("/d");
  });

  it("a configuration that cannot be read is shown", async () => {
    showServer(server(), { [`get_${engine}_config`]: () => Promise.reject(new Error("boom")) });
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(`加载 ${name} 配置失败: 获取 ${name} 配置失败: boom`));
  });
});

describe("PostgreSQL page", () => {
  const postgres = (metadata: Metadata = {}, status: "active" | "inactive" = "active") =>
    record("p1", "postgresql", "16.2", status, { metadata });

  beforeEach(freshServerPage);
  afterEach(cleanup);

  it("inactive: one card, nothing sent", () => {
    const backend = showServer(postgres({}, "inactive"));
    expect(screen.getByText("服务未激活，请先激活服务后再进行配置")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "启动" })).toBeNull();
    expect(backend.calls()).toEqual([]);
  });

  it("the port: an emptied field shows 5432 and saves nothing; 5433 is sent as a number and used by the next start", async () => {
    const backend = showServer(postgres({ PGDATA: "/pg" }));
    // The record gives the field its port at once; the configuration answers a moment later.
    await waitFor(() => expect(field("端口").disabled).toBe(false));
    expect(field("端口").value).toBe("5432");
    expect(field("数据目录").value).toBe("/pg");
    fireEvent.change(field("端口"), { target: { value: "" } });
    expect(field("端口").value).toBe("");
    expect(field("端口").placeholder).toBe("5432");
    fireEvent.click(button("保存端口"));
    expect(argsOf(backend, "set_postgresql_port")).toEqual([]);

    fireEvent.change(field("端口"), { target: { value: "5433" } });
    fireEvent.click(button("保存端口"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("端口设置成功"));
    expect(argsOf(backend, "set_postgresql_port")[0]?.port).toBe(5433);
    expect(pageRecord()?.metadata).toEqual({ PGDATA: "/pg", PGPORT: 5433 });

    await waitFor(() => expect(button("启动").disabled).toBe(false));
    fireEvent.click(button("启动"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("PostgreSQL 服务启动成功"));
    expect(argsOf(backend, "start_postgresql_service")[0]?.serviceData).toMatchObject({ metadata: { PGDATA: "/pg", PGPORT: 5433 } });
  });

  it.each([
    { what: "its PGPORT", metadata: { PGPORT: 5433 }, shown: "5433" },
    { what: "the default without one", metadata: {}, shown: "5432" },
    { what: "the default for a port held as text, which a start does not pass", metadata: { PGPORT: "5433" }, shown: "5432" },
  ])("the port field shows $what while the configuration loads and when it cannot be read", async ({ metadata, shown }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail!: (reason: unknown) => void;
    showServer(postgres(metadata as Metadata), {
      get_postgresql_config: () => new Promise((_, reject) => (fail = reject)),
    });
    expect(field("端口").value).toBe(shown);
    await waitFor(() => expect(fail).toBeDefined());
    fail(new Error("gone"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("加载 PostgreSQL 配置失败: 获取 PostgreSQL 配置失败"));
    expect(field("端口").value).toBe(shown);
  });

  it("the data folder is saved into the record; an empty one is not sent", async () => {
    const backend = showServer(postgres());
    // The record gives the field its port at once; the configuration answers a moment later.
    await waitFor(() => expect(field("端口").disabled).toBe(false));
    expect(field("端口").value).toBe("5432");
    expect(button("打开数据目录").disabled).toBe(true);
    fireEvent.click(button("保存数据目录"));
    expect(argsOf(backend, "set_postgresql_data_path")).toEqual([]);
    fireEvent.change(field("数据目录"), { target: { value: "/var/pg" } });
    fireEvent.click(button("保存数据目录"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("数据目录设置成功"));
    expect(storedRecord(backend, "p1")?.metadata?.PGDATA).toBe("/var/pg");
    expect(pageRecord()?.metadata?.PGDATA).toBe("/var/pg");
  });

  it("the badge follows a server started elsewhere; restart needs a running server", async () => {
    const backend = showServer(postgres());
    expect(await screen.findByText("已停止")).toBeTruthy();
    expect(button("重启").disabled).toBe(true);
    backend.running.add("p1");
    expect(await screen.findByText("运行中")).toBeTruthy();
    expect(button("重启").disabled).toBe(false);
    expect(button("启动").disabled).toBe(true);
  });

  it.each([
    { what: "a refusal", reply: () => ({ success: false, message: "postgres 可执行文件不存在", data: null }), text: "启动失败: postgres 可执行文件不存在" },
    { what: "a rejection", reply: () => Promise.reject(new Error("gone")), text: "启动失败: 启动失败" },
  ])("a start that fails with $what is shown", async ({ reply, text }) => {
    showServer(postgres(), { start_postgresql_service: reply });
    // The buttons wait for the configuration to load.
    await waitFor(() => expect(button("启动").disabled).toBe(false));
    fireEvent.click(button("启动"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(screen.getByText("已停止")).toBeTruthy();
  });
});
