// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeHost } from "@/lib/fake-host";
import { NGINX_STATUS_POLL_MS } from "@/hooks/use-nginx-run-state";
import { heldHostsPassword } from "@/lib/hosts-page";
import { toast } from "@/lib/toast";
import { selectSelectedServiceData, useEnvironmentStore } from "@/stores/environment-store";
import { useLogStore } from "@/stores/log-store";
import { resetPage, useFakeHost } from "@/test/reset";
import { showServicePage } from "@/test/service-page";
import type { Metadata, ServiceData } from "@/types/records";
import type { HostEntry } from "@/types/web";

configure({ asyncUtilTimeout: 5000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const RIGHT = "Right pw 42";
const REJECTED = { success: false, message: "密码错误，请重新输入", data: null };

function record(type: ServiceData["type"], status: ServiceData["status"] = "active", metadata: Metadata = {}) {
  return { id: "s1", name: type, type, version: "1.0.0", status, metadata, createdAt: "t", updatedAt: "t" } as ServiceData;
}

/** The hosts block as the back end keeps it; every change checks the password first. */
function hostsBackend(initial: HostEntry[]) {
  let hosts = initial.map((h) => ({ ...h }));
  const changed = (args: Record<string, unknown> | undefined, apply: () => void, ok: string) => {
    if (args?.password !== RIGHT) return REJECTED;
    apply();
    return { success: true, message: ok, data: null };
  };
  const match = (a: Record<string, unknown> | undefined) => (h: HostEntry) => h.ip === a?.ip && h.hostname === a?.hostname;
  return {
    get_hosts: () => ({ success: true, message: "获取 hosts 成功", data: { hosts } }),
    add_host: (a: Record<string, unknown> | undefined) =>
      changed(a, () => {
        const e = a?.entry as HostEntry;
        hosts = [...hosts, { ...e, id: `${e.ip}_${e.hostname}` }];
      }, "添加 host 成功"),
    update_host: (a: Record<string, unknown> | undefined) =>
      changed(a, () => {
        const [o, n] = [a?.oldEntry as HostEntry, a?.newEntry as HostEntry];
        hosts = hosts.map((h) => (h.ip === o.ip && h.hostname === o.hostname ? { ...n, id: `${n.ip}_${n.hostname}` } : h));
      }, "更新 host 成功"),
    delete_host: (a: Record<string, unknown> | undefined) =>
      changed(a, () => (hosts = hosts.filter((h) => !match(a)(h))), "删除 host 成功"),
    toggle_host: (a: Record<string, unknown> | undefined) =>
      changed(a, () => (hosts = hosts.map((h) => (match(a)(h) ? { ...h, enabled: !h.enabled } : h))), "切换 host 状态成功"),
    clear_hosts: (a: Record<string, unknown> | undefined) => changed(a, () => (hosts = []), "清空 hosts 成功"),
  };
}

const APP = { id: "10.0.0.5_app.test", ip: "10.0.0.5", hostname: "app.test", comment: null, enabled: true };
const API = { id: "10.0.0.6_api.test", ip: "10.0.0.6", hostname: "api.test", comment: "接口", enabled: false };

const CHANGES_SENT = ["add_host", "update_host", "delete_host", "toggle_host", "clear_hosts"];
const changeCalls = (host: FakeHost) => host.calls.filter((c) => CHANGES_SENT.includes(c.command));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

function typePassword(text: string, via: "button" | "enter" = "button") {
  const field = screen.getByLabelText("密码 *");
  fireEvent.change(field, { target: { value: text } });
  if (via === "enter") fireEvent.keyDown(field, { key: "Enter" });
  else fireEvent.click(button("确认"));
}

function fillEntry(ip: string, hostname: string, comment = "") {
  fireEvent.change(screen.getByLabelText("IP 地址 *"), { target: { value: ip } });
  fireEvent.change(screen.getByLabelText("主机名 *"), { target: { value: hostname } });
  fireEvent.change(screen.getByLabelText("备注（可选）"), { target: { value: comment } });
}

/** One change of each kind, started from the page. */
const CHANGES: { kind: string; command: string; start: () => void; args: Record<string, unknown>; ok: string }[] = [
  {
    kind: "add",
    command: "add_host",
    start: () => {
      fireEvent.click(button("添加 Host"));
      fillEntry(" 127.0.0.1 ", "web.local", "   ");
      fireEvent.click(button("保存"));
    },
    args: { entry: { id: " 127.0.0.1 _web.local", ip: "127.0.0.1", hostname: "web.local", enabled: true } },
    ok: "Host 添加成功",
  },
  {
    kind: "update",
    command: "update_host",
    start: () => {
      fireEvent.click(screen.getAllByRole("button", { name: "编辑" })[0]!);
      fillEntry("10.0.0.7", "app.test", " 新 ");
      fireEvent.click(button("保存"));
    },
    args: {
      oldEntry: APP,
      newEntry: { id: APP.id, ip: "10.0.0.7", hostname: "app.test", comment: "新", enabled: true },
    },
    ok: "Host 更新成功",
  },
  {
    kind: "delete",
    command: "delete_host",
    start: () => fireEvent.click(screen.getAllByRole("button", { name: "删除" })[1]!),
    args: { ip: API.ip, hostname: API.hostname },
    ok: "Host 删除成功",
  },
  {
    kind: "toggle",
    command: "toggle_host",
    start: () => fireEvent.click(screen.getByRole("switch", { name: "启用 api.test" })),
    args: { ip: API.ip, hostname: API.hostname },
    ok: "Host 状态切换成功",
  },
  {
    kind: "clear",
    command: "clear_hosts",
    start: () => {
      fireEvent.click(button("清空全部"));
      fireEvent.click(button("确认清空"));
    },
    args: {},
    ok: "所有 Hosts 已清空",
  },
];

describe("hosts page", () => {
  let host: FakeHost;
  beforeEach(() => {
    resetPage();
    vi.clearAllMocks();
    for (const m of ["log", "debug", "info", "error", "warn"] as const) vi.spyOn(console, m).mockImplementation(() => {});
    host = useFakeHost(hostsBackend([APP, API]));
  });
  afterEach(cleanup);

  const loaded = () => waitFor(() => expect(screen.getAllByTestId("host-row")).toHaveLength(2));
  const getHostsCalls = () => host.calls.filter((c) => c.command === "get_hosts").length;

  it.each(CHANGES)("$kind: the first change asks, is sent with the typed password, and the next one does not ask", async (change) => {
    showServicePage(record("host"));
    await loaded();
    change.start();
    expect(screen.getByText("需要管理员权限")).toBeTruthy();
    expect(changeCalls(host)).toEqual([]);

    // Sent exactly as typed, blanks included.
    typePassword(RIGHT);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(change.ok));
    expect(changeCalls(host)).toEqual([{ command: change.command, args: { ...change.args, password: RIGHT } }]);
    expect(heldHostsPassword()).toBe(RIGHT);
    await waitFor(() => expect(getHostsCalls()).toBe(2));
    expect(screen.queryByText("需要管理员权限")).toBeNull();

    // The held password serves the next change without a dialog.
    fireEvent.click(button("刷新"));
    await waitFor(() => expect(getHostsCalls()).toBe(3));
    await waitFor(() => expect(button("添加 Host").disabled).toBe(false));
    fireEvent.click(button("添加 Host"));
    fillEntry("10.9.9.9", "next.test");
    fireEvent.click(button("保存"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Host 添加成功"));
    expect(screen.queryByText("需要管理员权限")).toBeNull();
    expect(changeCalls(host).at(-1)?.args?.password).toBe(RIGHT);
  });

  it("a wrong password says so, asks again with the same change pending, and the retry sends that change", async () => {
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(screen.getByRole("switch", { name: "启用 app.test" }));
    typePassword("wrong");
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("密码错误，请重新输入"));
    expect(screen.getByText("需要管理员权限")).toBeTruthy();
    expect((screen.getByLabelText("密码 *") as HTMLInputElement).value).toBe("");
    expect(heldHostsPassword()).toBeUndefined();
    expect(toast.error).toHaveBeenCalledTimes(1);

    typePassword(RIGHT, "enter");
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Host 状态切换成功"));
    expect(changeCalls(host).map((c) => c.args)).toEqual([
      { ip: APP.ip, hostname: APP.hostname, password: "wrong" },
      { ip: APP.ip, hostname: APP.hostname, password: RIGHT },
    ]);
    expect(heldHostsPassword()).toBe(RIGHT);
  });

  it("a held password that sudo refuses is dropped and the change waits for a new one", async () => {
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]!);
    typePassword(RIGHT);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Host 删除成功"));
    await waitFor(() => expect(screen.getAllByTestId("host-row")).toHaveLength(1));

    // The administrator changed the password meanwhile.
    host.script.toggle_host = () => REJECTED;
    fireEvent.click(screen.getByRole("switch", { name: "启用 api.test" }));
    await waitFor(() => expect(screen.getByText("需要管理员权限")).toBeTruthy());
    expect(heldHostsPassword()).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith("密码错误，请重新输入");
  });

  it.each([
    { name: "empty", text: "", via: "button" as const, dialogStays: false },
    { name: "blanks", text: "   ", via: "button" as const, dialogStays: false },
    { name: "empty, by Enter", text: "", via: "enter" as const, dialogStays: true },
  ])("a password of $name sends nothing and keeps the change pending", async ({ text, via, dialogStays }) => {
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(button("清空全部"));
    fireEvent.click(button("确认清空"));
    typePassword(text, via);
    expect(toast.error).toHaveBeenCalledWith("请输入密码");
    expect(changeCalls(host)).toEqual([]);
    expect(screen.queryByText("需要管理员权限") !== null).toBe(dialogStays);
    if (!dialogStays) return;
    typePassword(RIGHT);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("所有 Hosts 已清空"));
    expect(changeCalls(host).map((c) => c.command)).toEqual(["clear_hosts"]);
  });

  it("cancel forgets the change and holds nothing", async () => {
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]!);
    fireEvent.change(screen.getByLabelText("密码 *"), { target: { value: RIGHT } });
    fireEvent.click(button("取消"));
    expect(screen.queryByText("需要管理员权限")).toBeNull();
    expect(changeCalls(host)).toEqual([]);
    expect(heldHostsPassword()).toBeUndefined();
  });

  it("the password never reaches the diagnostics records, the console or the page's storage", async () => {
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]!);
    typePassword(RIGHT);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Host 删除成功"));
    const records = JSON.stringify(useLogStore.getState().logEntries);
    expect(records).toContain("删除 host 条目");
    expect(records).toContain("******");
    expect(records).not.toContain(RIGHT);
    const consoleText = JSON.stringify(
      (["log", "debug", "info", "error", "warn"] as const).flatMap((m) => vi.mocked(console[m]).mock.calls),
    );
    expect(consoleText).not.toContain(RIGHT);
    const stored = Object.keys(localStorage).map((k) => localStorage.getItem(k) ?? "").join("\n");
    expect(stored).not.toContain(RIGHT);
  });

  it("a failure other than the password shows the change's prefix and still holds the password", async () => {
    host.script.add_host = () => ({ success: false, message: "添加 host 失败: 该 host 条目已存在", data: null });
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(button("添加 Host"));
    fillEntry("10.0.0.5", "app.test");
    fireEvent.click(button("保存"));
    typePassword(RIGHT);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("添加失败: 添加 host 失败: 该 host 条目已存在"));
    expect(heldHostsPassword()).toBe(RIGHT);
    expect(getHostsCalls()).toBe(1);
  });

  it("a rejected call writes to the console and shows the change's failure toast", async () => {
    host.script.delete_host = () => Promise.reject(new Error("锁已损坏"));
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]!);
    typePassword(RIGHT);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("删除 host 失败"));
    expect(console.error).toHaveBeenCalledWith("删除 host 失败:", expect.any(Error));
    await waitFor(() => expect(button("刷新").disabled).toBe(false));
  });

  it.each([
    { ip: "::1", hostname: "a.test", problem: "请输入有效的 IP 地址" },
    { ip: "  ", hostname: "a.test", problem: "IP 地址和主机名不能为空" },
    { ip: "300.1.1.1", hostname: "a.test", problem: "请输入有效的 IP 地址" },
    { ip: "10.0.0.9", hostname: "bad host", problem: "无效的主机名: bad host" },
  ])("the form $ip $hostname is refused before any password is asked, keeping the dialog and its input", async ({ ip, hostname, problem }) => {
    showServicePage(record("host"));
    await loaded();
    fireEvent.click(button("添加 Host"));
    fillEntry(ip, hostname);
    fireEvent.click(button("保存"));
    expect(toast.error).toHaveBeenCalledWith(problem);
    expect(screen.queryByText("需要管理员权限")).toBeNull();
    expect(changeCalls(host)).toEqual([]);
    expect(screen.getByText("添加 Host", { selector: "h2" })).toBeTruthy();
    expect((screen.getByPlaceholderText("例如: 127.0.0.1") as HTMLInputElement).value).toBe(ip);
    expect((screen.getByPlaceholderText("例如: myapp.local") as HTMLInputElement).value).toBe(hostname);
  });

  it("rows show their values, '-' for a missing comment, and the edit form is filled from the entry", async () => {
    showServicePage(record("host"));
    await loaded();
    const [app, api] = screen.getAllByTestId("host-row");
    expect(app!.textContent).toContain("10.0.0.5");
    expect(app!.textContent).toContain("-");
    expect(api!.textContent).toContain("接口");
    expect((screen.getByRole("switch", { name: "启用 api.test" }) as HTMLElement).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getAllByRole("button", { name: "编辑" })[1]!);
    expect(screen.getByText("编辑 Host")).toBeTruthy();
    expect((screen.getByLabelText("备注（可选）") as HTMLInputElement).value).toBe("接口");
    expect(screen.getByRole("switch", { name: "启用此 Host" }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(button("取消"));
    fireEvent.click(button("添加 Host"));
    expect(screen.getByText("添加 Host", { selector: "h2" })).toBeTruthy();
    expect((screen.getByLabelText("IP 地址 *") as HTMLInputElement).value).toBe("");
  });

  it("an empty block shows the hint and disables 清空全部; a failed load says why", async () => {
    host.script.get_hosts = () => ({ success: true, message: "获取 hosts 成功", data: { hosts: [] } });
    showServicePage(record("host"));
    await waitFor(() => expect(screen.getByText("还没有配置任何 host")).toBeTruthy());
    expect(screen.getByText('点击"添加 Host"开始配置')).toBeTruthy();
    await waitFor(() => expect(button("刷新").disabled).toBe(false));
    expect(button("清空全部").disabled).toBe(true);

    host.script.get_hosts = () => ({ success: false, message: "获取 hosts 失败: 读取 hosts 文件失败", data: null });
    fireEvent.click(button("刷新"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("加载 hosts 失败: 获取 hosts 失败: 读取 hosts 文件失败"));
  });

  it("an inactive record loads nothing and disables every control; activating it loads the list", async () => {
    showServicePage(record("host", "inactive"));
    expect(getHostsCalls()).toBe(0);
    for (const name of ["刷新", "添加 Host", "清空全部"]) expect(button(name).disabled).toBe(true);

    act(() => {
      const env = useEnvironmentStore.getState().environments[0]!;
      useEnvironmentStore.getState().setServiceDatas("E", [{ ...env.serviceDatas[0]!, status: "active" }]);
    });
    await loaded();
    expect(getHostsCalls()).toBe(1);
  });
});

describe("Nginx page", () => {
  let host: FakeHost;
  beforeEach(() => {
    resetPage();
    vi.clearAllMocks();
    for (const m of ["log", "error"] as const) vi.spyOn(console, m).mockImplementation(() => {});
    host = useFakeHost({ save_service_data: () => ({ success: true, message: "ok", data: null }) });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("设置 stores the path as typed in NGINX_CONF, keeping the other metadata", async () => {
    showServicePage(record("nginx", "active", { NGINX_CONF: "/old/nginx.conf", OTHER: "x" }));
    const field = screen.getByLabelText("配置文件路径") as HTMLInputElement;
    expect(field.value).toBe("/old/nginx.conf");
    fireEvent.change(field, { target: { value: " /srv/nginx.conf" } });
    fireEvent.click(button("设置"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("配置文件路径设置成功"));
    const saved = host.calls.find((c) => c.command === "save_service_data")?.args?.serviceData as ServiceData;
    expect(saved.metadata).toEqual({ NGINX_CONF: " /srv/nginx.conf", OTHER: "x" });
    expect(selectSelectedServiceData(useEnvironmentStore.getState())?.metadata?.NGINX_CONF).toBe(" /srv/nginx.conf");
  });

  it("a refused save says so", async () => {
    host.script.save_service_data = () => ({ success: false, message: "磁盘已满", data: null });
    showServicePage(record("nginx", "active"));
    fireEvent.change(screen.getByLabelText("配置文件路径"), { target: { value: "/a.conf" } });
    fireEvent.click(button("设置"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("配置文件路径设置失败"));
  });

  it("the run row follows the status poll, and its buttons start, stop and restart the configured server", async () => {
    let running = true;
    const reply = (message: string) => ({ success: true, message, data: null });
    host.script.get_nginx_service_status = () => ({ success: true, message: "ok", data: { status: running ? "running" : "stopped" } });
    host.script.stop_nginx_service = () => ((running = false), reply("Nginx 服务停止成功"));
    host.script.start_nginx_service = () => ((running = true), reply("Nginx 服务启动成功"));
    showServicePage(record("nginx", "active", { NGINX_CONF: "/srv/nginx.conf" }));
    await waitFor(() => expect(button("停止").disabled).toBe(false));
    expect(button("启动").disabled).toBe(true);
    expect(button("重启").disabled).toBe(false);
    fireEvent.click(button("停止"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Nginx 服务停止成功"));
    // The state is read again at once: start comes back, stop and restart go.
    await waitFor(() => expect(button("启动").disabled).toBe(false));
    expect(button("停止").disabled).toBe(true);
    expect(button("重启").disabled).toBe(true);
    fireEvent.click(button("启动"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Nginx 服务启动成功"));
    const sent = host.calls.filter((c) => /^(start|stop)_nginx_service$/.test(c.command));
    expect(sent.map((c) => [c.command, c.args?.environmentId, (c.args?.serviceData as ServiceData).id])).toEqual([
      ["stop_nginx_service", "E", "s1"],
      ["start_nginx_service", "E", "s1"],
    ]);
    // The poll is silent: no diagnostics record of it.
    expect(useLogStore.getState().logEntries.some((e) => e.message.includes("获取服务状态"))).toBe(false);
  });

  it.each([
    ["the reply's message", { success: false, message: "nginx: [emerg] bind() failed", data: null }, "nginx: [emerg] bind() failed"],
    ["启动失败 without one", { success: false, message: "", data: null }, "启动失败"],
  ])("a refused start shows %s", async (_, refusal, shownText) => {
    host.script.get_nginx_service_status = () => ({ success: true, message: "ok", data: { status: "stopped" } });
    host.script.start_nginx_service = () => refusal;
    showServicePage(record("nginx", "active", { NGINX_CONF: "/srv/nginx.conf" }));
    await waitFor(() => expect(button("启动").disabled).toBe(false));
    fireEvent.click(button("启动"));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(shownText));
  });

  it.each([
    ["an inactive record", record("nginx", "inactive", { NGINX_CONF: "/srv/nginx.conf" })],
    ["a record without a configuration file", record("nginx", "active")],
  ])("%s has no run row and asks for no status", async (_, shownRecord) => {
    host.script.get_nginx_service_status = () => ({ success: true, message: "ok", data: { status: "running" } });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    showServicePage(shownRecord);
    // The page's clock past the status poll's first tick, every reply in by then.
    await act(() => vi.advanceTimersByTimeAsync(NGINX_STATUS_POLL_MS));
    expect(screen.queryByRole("button", { name: "启动" })).toBeNull();
    expect(host.calls.some((c) => c.command === "get_nginx_service_status")).toBe(false);
  });

  it("an empty field disables 设置; an inactive record disables both", () => {
    const { unmount } = showServicePage(record("nginx", "active"));
    expect(button("设置").disabled).toBe(true);
    unmount();
    showServicePage(record("nginx", "inactive", { NGINX_CONF: "/a.conf" }));
    expect((screen.getByLabelText("配置文件路径") as HTMLInputElement).disabled).toBe(true);
    expect(button("设置").disabled).toBe(true);
  });
});
