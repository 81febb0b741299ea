// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stepLabel } from "@/lib/mongodb-page";
import { toast } from "@/lib/toast";
import { useLogStore } from "@/stores/log-store";
import { record } from "@/test/fake-backend";
import { mongodbInitEvents } from "@/test/fake-servers";
import { argsOf, button, dialog, freshServerPage, pageRecord, showServer, storedRecord } from "@/test/server-pages";
import type { Metadata } from "@/types/records";

configure({ asyncUtilTimeout: 5000 });
// Each case walks through several polls and replies; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const CONF = "/q/envs/E/mongodb/8.0.4/mongod.conf";
const mongodb = (metadata: Metadata = {}, status: "active" | "inactive" = "active") =>
  record("m1", "mongodb", "8.0.4", status, { metadata });
const initialisedMetadata = { MONGODB_CONFIG: CONF, MONGODB_KEYFILE_PATH: "", MONGODB_ADMIN_USERNAME: "admin" };

/** An initialised record whose server runs (or not). */
function showInitialised(running: boolean, metadata: Metadata = initialisedMetadata, overrides = {}) {
  return showServer(mongodb(metadata), overrides, (b) => {
    b.mongodb.initialized.add("m1");
    b.mongodb.keychain.set("m1", "secret");
    if (running) b.running.add("m1");
  });
}

const typePassword = (text: string) =>
  fireEvent.change(within(dialog()).getByPlaceholderText("输入管理员密码"), { target: { value: text } });

describe("MongoDB page", () => {
  beforeEach(freshServerPage);
  afterEach(cleanup);

  it("an inactive record shows no buttons, the disabled notes of every card, and sends nothing", () => {
    const backend = showServer(mongodb({}, "inactive"));
    for (const note of [
      "服务未激活，配置功能已禁用",
      "服务未激活，无法显示配置信息",
      "服务未激活，数据库管理功能已禁用",
      "服务未激活，用户管理功能已禁用",
      "服务未运行，无法管理用户",
      "服务未激活，其他操作功能已禁用",
      "服务未激活，无法使用其他操作",
    ]) {
      expect(screen.getByText(note)).toBeTruthy();
    }
    expect(screen.getAllByText("请先激活 MongoDB 服务")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "启动" })).toBeNull();
    expect(screen.queryByText("MongoDB 尚未初始化")).toBeNull();
    expect(backend.calls()).toEqual([]);
  });

  it("initialising shows every progress event as it comes, then keeps the paths and the name but no password", async () => {
    let finish = () => {};
    const backend = showServer(mongodb(), {}, (b) => {
      const real = b.host.script.initialize_mongodb!;
      b.host.script.initialize_mongodb = (a) => new Promise((resolve) => (finish = () => resolve(real(a))));
    });
    fireEvent.click(await screen.findByRole("button", { name: "立即初始化" }));
    expect(screen.getByText("MongoDB 尚未初始化", { selector: "div.text-sm.font-semibold" })).toBeTruthy();
    expect(button("开始初始化", dialog()).disabled).toBe(true);
    typePassword("s3cret'\"\\");
    fireEvent.click(button("开始初始化", dialog()));

    const progress = () => within(dialog()).getByRole("status", { name: "初始化进度" });
    expect(progress().textContent).toBe("准备初始化...");
    expect(button("初始化中...", dialog()).disabled).toBe(true);
    expect(button("取消", dialog()).disabled).toBe(true);
    const seen: string[] = [];
    for (const event of mongodbInitEvents()) {
      act(() => backend.host.emit("mongodb-init-progress", event));
      seen.push(progress().textContent ?? "");
    }
    expect(seen).toEqual(mongodbInitEvents().map((e) => `${e.message}步骤: ${stepLabel(e.step)}`));

    act(() => finish());
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("MongoDB 初始化成功"));
    // The dialog closes in the render after the notification.
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(argsOf(backend, "initialize_mongodb")[0]).toMatchObject({
      environmentId: "E",
      adminUsername: "admin",
      adminPassword: "s3cret'\"\\",
      port: "27017",
      bindIp: "127.0.0.1",
      enableReplicaSet: false,
      reset: false,
    });
    expect(storedRecord(backend, "m1")?.metadata).toEqual(initialisedMetadata);
    expect(pageRecord()?.metadata).toEqual(initialisedMetadata);
    expect(JSON.stringify(useLogStore.getState().logEntries)).not.toContain("s3cret");
    // The configuration card reads the new file.
    expect(await screen.findByDisplayValue("/q/envs/E/mongodb/8.0.4/data")).toBeTruthy();
    expect(screen.queryByText("MongoDB 尚未初始化")).toBeNull();
  });

  it("a replica set the back end could not initiate is still a success, said so", async () => {
    const backend = showServer(mongodb(), {
      initialize_mongodb: () => ({
        success: true,
        message: "MongoDB 初始化成功",
        data: { configPath: CONF, dataPath: "", logPath: "", keyfilePath: "/k", adminUsername: "root", port: "27018", bindIp: "0.0.0.0", replicaSetInitialized: false },
      }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "立即初始化" }));
    fireEvent.click(button("显示高级选项", dialog()));
    fireEvent.change(within(dialog()).getByPlaceholderText("输入管理员用户名"), { target: { value: "root" } });
    fireEvent.change(within(dialog()).getByPlaceholderText("27017"), { target: { value: "27018" } });
    fireEvent.change(within(dialog()).getByPlaceholderText("127.0.0.1"), { target: { value: "0.0.0.0" } });
    fireEvent.click(within(dialog()).getByLabelText("启用副本集 (Replica Set)"));
    expect(within(dialog()).getByText(/初始化副本集。副本集用于实现数据复制和高可用性。/)).toBeTruthy();
    typePassword("pw");
    fireEvent.click(button("开始初始化", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("MongoDB 初始化成功（副本集初始化失败，服务可正常使用）"));
    expect(argsOf(backend, "initialize_mongodb")[0]).toMatchObject({ adminUsername: "root", port: "27018", bindIp: "0.0.0.0", enableReplicaSet: true });
    expect(storedRecord(backend, "m1")?.metadata).toMatchObject({ MONGODB_KEYFILE_PATH: "/k", MONGODB_ADMIN_USERNAME: "root" });
  });

  it.each([
    {
      name: "a refusal",
      reply: () => ({ success: false, message: "创建管理员用户失败: mongosh 未安装", data: null }),
      text: "创建管理员用户失败: mongosh 未安装",
      alert: "初始化失败: 创建管理员用户失败: mongosh 未安装",
    },
    { name: "a refusal without words", reply: () => ({ success: false, message: "", data: null }), text: "初始化失败", alert: "初始化失败: 初始化失败" },
    { name: "a rejected call", reply: () => Promise.reject(new Error("bridge gone")), text: "初始化失败: bridge gone", alert: "初始化失败: bridge gone" },
  ])("$name keeps the dialog and the form, and shows why", async ({ reply, text, alert }) => {
    const backend = showServer(mongodb(), { initialize_mongodb: reply });
    fireEvent.click(await screen.findByRole("button", { name: "立即初始化" }));
    typePassword("pw");
    fireEvent.click(button("开始初始化", dialog()));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(within(dialog()).getByRole("alert").textContent).toBe(alert);
    expect((within(dialog()).getByPlaceholderText("输入管理员密码") as HTMLInputElement).value).toBe("pw");
    expect(button("开始初始化", dialog()).disabled).toBe(false);
    expect(storedRecord(backend, "m1")?.metadata).toEqual({});
    expect(screen.getByRole("button", { name: "立即初始化", hidden: true })).toBeTruthy();
  });

  it("a running server: start is off, reset refused until it stops; the password lives only in the open form", async () => {
    const backend = showInitialised(true);
    expect(await screen.findByText("运行中")).toBeTruthy();
    expect(button("启动").disabled).toBe(true);
    expect(button("停止").disabled).toBe(false);

    fireEvent.click(button("重置初始化"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("MongoDB 正在运行中！ 请先停止 MongoDB 服务后再进行重置。");
    typePassword("new");
    expect(button("确认重置", dialog()).disabled).toBe(true);
    fireEvent.click(button("取消", dialog()));

    fireEvent.click(button("停止"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("MongoDB 服务已停止"));
    expect(await screen.findByText("已停止")).toBeTruthy();
    expect(button("启动").disabled).toBe(false);

    fireEvent.click(button("重置初始化"));
    expect((within(dialog()).getByPlaceholderText("输入管理员密码") as HTMLInputElement).value).toBe("");
    typePassword("new");
    fireEvent.click(button("确认重置", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("MongoDB 初始化成功"));
    expect(argsOf(backend, "initialize_mongodb")[0]).toMatchObject({ adminPassword: "new", reset: true });
    expect(argsOf(backend, "stop_mongodb_service")).toHaveLength(1);
  });

  it.each([
    {
      action: "启动",
      running: false,
      overrides: { start_mongodb_service: () => ({ success: false, message: "配置文件不存在: /x", data: null }) },
      text: "启动 MongoDB 服务失败: 配置文件不存在: /x",
    },
    { action: "停止", running: true, overrides: { stop_mongodb_service: () => Promise.reject(new Error("gone")) }, text: "停止 MongoDB 服务失败: gone" },
    {
      action: "重启",
      running: true,
      overrides: { restart_mongodb_service: () => ({ success: false, message: "重启失败: x", data: null }) },
      text: "重启 MongoDB 服务失败: 重启失败: x",
    },
  ])("$action failing shows $text", async ({ action, running, overrides, text }) => {
    showInitialised(running, initialisedMetadata, overrides);
    expect(await screen.findByText(running ? "运行中" : "已停止")).toBeTruthy();
    fireEvent.click(button(action));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(button(action).disabled).toBe(action === "启动" ? running : action === "停止" ? !running : false);
  });

  it("the configuration path: empty at first, saved into the record, and the file read again", async () => {
    const backend = showInitialised(false, { MONGODB_ADMIN_USERNAME: "admin" });
    const field = (await screen.findByLabelText("配置文件路径")) as HTMLInputElement;
    // The configuration's first load holds the field and its buttons until it has answered.
    await waitFor(() => expect(field.disabled).toBe(false));
    expect(field.value).toBe("");
    expect(button("保存配置文件路径").disabled).toBe(true);
    expect(button("复制配置文件路径").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "/etc/mongod.conf" } });
    expect(button("保存配置文件路径").disabled).toBe(false);
    fireEvent.click(button("保存配置文件路径"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("配置文件路径设置成功"));
    expect(storedRecord(backend, "m1")?.metadata?.MONGODB_CONFIG).toBe("/etc/mongod.conf");
    await waitFor(() => expect(argsOf(backend, "get_mongodb_config").at(-1)?.serviceData).toMatchObject({ metadata: { MONGODB_CONFIG: "/etc/mongod.conf" } }));
    expect(button("保存配置文件路径").disabled).toBe(true);
  });

  it("a configuration file that is no YAML mapping shows why, and the defaults", async () => {
    // The file is empty: nothing the page can read.
    showInitialised(false, initialisedMetadata, {
      get_mongodb_config: () => ({ success: true, message: "获取 MongoDB 配置成功", data: { configPath: CONF, content: "" } }),
    });
    expect(await screen.findByText("无效的 YAML 格式")).toBeTruthy();
    expect((screen.getByLabelText("数据目录（从配置文件读取）") as HTMLInputElement).value).toBe("未配置");
    expect((screen.getByLabelText("主机（从配置文件读取）") as HTMLInputElement).value).toBe("localhost");
    expect((screen.getByLabelText("端口（从配置文件读取）") as HTMLInputElement).value).toBe("27017");
    expect(screen.getByLabelText("配置文件路径").getAttribute("aria-invalid")).toBe("true");
    expect(button("MongoDB Compass").disabled).toBe(true);
  });
});
