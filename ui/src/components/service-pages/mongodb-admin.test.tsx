// @vitest-environment jsdom
// The MongoDB page's databases and users, against a running, initialised record.
import { cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeHandler } from "@/lib/fake-host";
import { toast } from "@/lib/toast";
import { record, type FakeBackend } from "@/test/fake-backend";
import { argsOf, button, dialog, freshServerPage, showServer } from "@/test/server-pages";

configure({ asyncUtilTimeout: 5000 });
// Each case walks through several polls and replies; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const METADATA = { MONGODB_CONFIG: "/q/mongod.conf", MONGODB_KEYFILE_PATH: "", MONGODB_ADMIN_USERNAME: "admin" };

function showRunning(prepare: (b: FakeBackend) => void = () => {}, overrides: Record<string, FakeHandler> = {}) {
  return showServer(record("m1", "mongodb", "8.0.4", "active", { metadata: METADATA }), overrides, (b) => {
    b.mongodb.initialized.add("m1");
    b.mongodb.keychain.set("m1", "secret");
    b.running.add("m1");
    b.mongodb.databases = ["admin", "config", "local", "shop"].map((name) => ({ name, sizeOnDisk: 1, empty: false }));
    b.mongodb.users = [
      { _id: "admin.admin", user: "admin", db: "admin", roles: [{ role: "root", db: "admin" }] },
      {
        _id: "admin.app",
        user: "app",
        db: "admin",
        roles: [
          { role: "read", db: "shop" },
          { role: "readWrite", db: "archive" },
        ],
      },
    ];
    prepare(b);
  });
}

const databaseNames = () =>
  within(screen.getByRole("list", { name: "数据库列表" }))
    .getAllByRole("button")
    .map((b) => b.textContent);

describe("MongoDB databases", () => {
  beforeEach(freshServerPage);
  afterEach(cleanup);

  it("folds five databases to four, and fetches a database's collections once", async () => {
    const backend = showRunning((b) => {
      b.mongodb.databases = ["admin", "config", "local", "shop", "zoo"].map((name) => ({ name, sizeOnDisk: 1, empty: false }));
      b.mongodb.collections = { shop: ["a", "b", "c", "d", "e", "f"] };
    });
    fireEvent.click(await screen.findByRole("button", { name: "还有 1 个数据库" }));
    expect(databaseNames()).toHaveLength(5);
    expect(databaseNames()).toEqual(["admin", "config", "local", "shop", "zoo"]);
    fireEvent.click(button("收起 (1 个数据库)"));
    expect(screen.queryByText("zoo")).toBeNull();

    fireEvent.click(screen.getByText("shop"));
    expect(await screen.findByText("d")).toBeTruthy();
    expect(screen.queryByText("e")).toBeNull();
    fireEvent.click(button("还有 2 个集合"));
    expect(screen.getByText("f")).toBeTruthy();
    expect(button("收起 (2 个)")).toBeTruthy();

    fireEvent.click(screen.getByText("shop"));
    expect(screen.queryByText("a")).toBeNull();
    fireEvent.click(screen.getByText("shop"));
    expect(screen.getByText("a")).toBeTruthy();
    fireEvent.click(screen.getByText("local"));
    expect(await screen.findByText("暂无集合")).toBeTruthy();
    expect(argsOf(backend, "list_mongodb_collections").map((a) => a.databaseName)).toEqual(["shop", "local"]);
  });

  it("no database: says so; a stopped server empties the lists", async () => {
    const backend = showRunning((b) => (b.mongodb.databases = []));
    expect(await screen.findByText("暂无数据库")).toBeTruthy();
    backend.running.delete("m1");
    expect(await screen.findByText("MongoDB 服务未运行，请先启动服务")).toBeTruthy();
    expect(screen.getByText("服务未运行，无法管理用户")).toBeTruthy();
  });
});

describe("MongoDB users", () => {
  beforeEach(freshServerPage);
  afterEach(cleanup);

  it("the administrator comes first, without its password; the others with their roles", async () => {
    showRunning();
    const admin = await screen.findByTestId("mongodb-admin");
    expect(within(admin).getByText("超级管理员")).toBeTruthy();
    expect(within(admin).getByText("已保存在系统密钥环中")).toBeTruthy();
    expect(within(admin).queryByRole("button")).toBeNull();
    const users = await screen.findAllByTestId("mongodb-user");
    expect(users.map((u) => within(u).getAllByText(/: /).map((b) => b.textContent))).toEqual([["shop: read", "archive: readWrite"]]);
  });

  it("editing keeps a role on a database the list does not show, and sends it again", async () => {
    const backend = showRunning();
    fireEvent.click(await screen.findByRole("button", { name: "编辑权限" }));
    expect(within(dialog()).getByText('修改用户 "app" 的数据库访问权限')).toBeTruthy();
    expect(((await within(dialog()).findByLabelText("shop 只读")) as HTMLInputElement).checked).toBe(true);
    expect(within(dialog()).queryByLabelText("archive 读写")).toBeNull();
    fireEvent.click(within(dialog()).getByLabelText("shop 读写"));
    expect((within(dialog()).getByLabelText("shop 只读") as HTMLInputElement).checked).toBe(false);
    fireEvent.click(button("保存更改", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("用户权限更新成功"));
    expect(argsOf(backend, "update_mongodb_user_roles")[0]).toMatchObject({
      username: "app",
      databases: ["shop", "archive"],
      roles: ["readWrite", "readWrite"],
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await screen.findByText("shop: readWrite")).toBeTruthy();
  });

  it("creating asks for a name, a password and a role, then lists the new user", async () => {
    const backend = showRunning();
    fireEvent.click(await screen.findByRole("button", { name: "创建用户" }));
    fireEvent.click(button("创建用户", dialog()));
    expect(toast.error).toHaveBeenLastCalledWith("请输入用户名和密码");
    fireEvent.change(within(dialog()).getByPlaceholderText("输入用户名"), { target: { value: "reporter" } });
    fireEvent.change(within(dialog()).getByPlaceholderText("输入密码"), { target: { value: "pw" } });
    fireEvent.click(button("创建用户", dialog()));
    expect(toast.error).toHaveBeenLastCalledWith("请至少为一个数据库设置权限");
    fireEvent.click(await within(dialog()).findByLabelText("local 只读"));
    fireEvent.click(within(dialog()).getByLabelText("admin 读写"));
    fireEvent.click(within(dialog()).getByLabelText("local 只读"));
    fireEvent.click(within(dialog()).getByLabelText("config 只读"));
    fireEvent.click(button("创建用户", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("用户创建成功"));
    expect(argsOf(backend, "create_mongodb_user")).toEqual([
      expect.objectContaining({ username: "reporter", password: "pw", databases: ["admin", "config"], roles: ["readWrite", "read"] }),
    ]);
    expect(await screen.findByText("reporter")).toBeTruthy();

    fireEvent.click(button("创建用户"));
    expect((within(dialog()).getByPlaceholderText("输入用户名") as HTMLInputElement).value).toBe("");
    fireEvent.change(within(dialog()).getByPlaceholderText("输入用户名"), { target: { value: "reporter" } });
    fireEvent.change(within(dialog()).getByPlaceholderText("输入密码"), { target: { value: "pw" } });
    fireEvent.click(within(dialog()).getByLabelText("local 只读"));
    fireEvent.click(button("创建用户", dialog()));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("创建用户失败: 创建用户失败: 创建用户失败: User already exists"));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("deleting asks in the page first; cancelling sends nothing", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const backend = showRunning();
    fireEvent.click(await screen.findByRole("button", { name: "删除用户 app" }));
    expect(within(dialog()).getByText('确定要删除用户 "app" 吗？此操作不可撤销。')).toBeTruthy();
    fireEvent.click(button("取消", dialog()));
    expect(argsOf(backend, "delete_mongodb_user")).toEqual([]);

    fireEvent.click(button("删除用户 app"));
    fireEvent.click(button("删除", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("用户删除成功"));
    expect(argsOf(backend, "delete_mongodb_user")[0]).toMatchObject({ username: "app" });
    await waitFor(() => expect(screen.queryAllByTestId("mongodb-user")).toEqual([]));
    expect(confirm).not.toHaveBeenCalled();
  });

  it.each([
    { name: "a refusal", reply: () => ({ success: false, message: "删除用户失败: x", data: null }), text: "删除用户失败: 删除用户失败: x" },
    { name: "a rejected call", reply: () => Promise.reject(new Error("gone")), text: "删除用户失败: gone" },
  ])("deleting: $name is shown and the list stays", async ({ reply, text }) => {
    showRunning(undefined, { delete_mongodb_user: reply });
    fireEvent.click(await screen.findByRole("button", { name: "删除用户 app" }));
    fireEvent.click(button("删除", dialog()));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(screen.getAllByTestId("mongodb-user")).toHaveLength(1);
  });
});
