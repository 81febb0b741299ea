import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLogStore } from "@/stores/log-store";
import { resetPage } from "@/test/reset";
import { withActionLog, withCommandLog } from "./command-log";

function entries() {
  return useLogStore.getState().logEntries.map(({ level, message, meta }) => ({
    level,
    message,
    meta,
  }));
}

describe("withCommandLog records", () => {
  beforeEach(() => {
    resetPage();
    let clock = 1_000;
    // Each call of the clock advances 42 ms: start and end of the call are 42 ms apart.
    vi.spyOn(Date, "now").mockImplementation(() => (clock += 42));
    vi.spyOn(console, "debug").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const cases: Array<{
    name: string;
    outcome: () => Promise<unknown>;
    args: unknown[];
    expected: Array<{ level: string; message: string; meta?: unknown }>;
  }> = [
    {
      name: "success with arguments",
      outcome: async () => ({ success: true, message: "ok", data: { environments: [] } }),
      args: ["env-1", { id: "s1" }],
      expected: [
        { level: "debug", message: '[IPC] 创建环境 | 参数: {"args":["env-1",{"id":"s1"}]}', meta: undefined },
        {
          level: "info",
          message: "[IPC] ✓ 创建环境 成功 (42ms)",
          meta: { result: { environments: [] }, params: { args: ["env-1", { id: "s1" }] } },
        },
      ],
    },
    {
      name: "success without arguments",
      outcome: async () => ({ success: true, message: "ok", data: null }),
      args: [],
      expected: [
        { level: "debug", message: "[IPC] 创建环境", meta: undefined },
        {
          level: "info",
          message: "[IPC] ✓ 创建环境 成功 (42ms)",
          meta: { result: null, params: undefined },
        },
      ],
    },
    {
      name: "failure reply with a message",
      outcome: async () => ({ success: false, message: "环境已存在", data: null }),
      args: ["x"],
      expected: [
        { level: "debug", message: '[IPC] 创建环境 | 参数: {"args":["x"]}', meta: undefined },
        {
          level: "error",
          message: "[IPC] ✗ 创建环境 失败: 环境已存在 (42ms)",
          meta: { message: "环境已存在", params: { args: ["x"] } },
        },
      ],
    },
    {
      name: "failure reply without a message",
      outcome: async () => ({ success: false }),
      args: [],
      expected: [
        { level: "debug", message: "[IPC] 创建环境", meta: undefined },
        {
          level: "error",
          message: "[IPC] ✗ 创建环境 失败: 未知错误 (42ms)",
          meta: { message: "未知错误", params: undefined },
        },
      ],
    },
    {
      name: "rejection with a text reason",
      outcome: () => Promise.reject("Command create_environment not found"),
      args: ["x"],
      expected: [
        { level: "debug", message: '[IPC] 创建环境 | 参数: {"args":["x"]}', meta: undefined },
        {
          level: "error",
          message: "[IPC] ✗ 创建环境 异常: Command create_environment not found",
          meta: { error: "Command create_environment not found", params: { args: ["x"] } },
        },
      ],
    },
    {
      name: "rejection with an Error",
      outcome: () => Promise.reject(new Error("boom")),
      args: [],
      expected: [
        { level: "debug", message: "[IPC] 创建环境", meta: undefined },
        {
          level: "error",
          message: "[IPC] ✗ 创建环境 异常: boom",
          meta: { error: "boom", params: undefined },
        },
      ],
    },
  ];

  it.each(cases)("$name", async ({ outcome, args, expected }) => {
    const reply = outcome();
    reply.catch(() => {});
    const wrapped = withCommandLog("创建环境", (..._args: unknown[]) => reply);
    const settled = await wrapped(...args).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    expect(entries()).toEqual(expected);
    // The reply comes back unchanged, a rejection is passed on.
    const original = await reply.then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    expect(settled).toEqual(original);
  });

  it.each<[string, () => Promise<unknown>]>([
    ["a reply", () => Promise.resolve({ success: true, data: 1 })],
    ["a failure", () => Promise.resolve({ success: false, message: "x" })],
    ["a rejection", () => Promise.reject(new Error("x"))],
  ])("silent wrappers record nothing for %s", async (_name, outcome) => {
    const wrapped = withCommandLog("检查服务是否已安装", outcome, true);
    await wrapped().catch(() => {});
    expect(entries()).toEqual([]);
  });
});

describe("withActionLog records", () => {
  beforeEach(() => {
    resetPage();
    let clock = 0;
    vi.spyOn(Date, "now").mockImplementation(() => (clock += 7));
    vi.spyOn(console, "debug").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("a completed action", async () => {
    const result = await withActionLog("切换主题", (theme: string) => `theme:${theme}`)("dark");
    expect(result).toBe("theme:dark");
    expect(entries()).toEqual([
      { level: "debug", message: "[Event] 切换主题", meta: undefined },
      {
        level: "info",
        message: "[Event] ✓ 切换主题 完成 (7ms)",
        meta: { result: "theme:dark", params: { args: ["dark"] } },
      },
    ]);
  });

  it("an action that throws", async () => {
    const action = withActionLog("打开设置对话框", () => {
      throw new Error("no dialog");
    });
    await expect(action()).rejects.toThrow("no dialog");
    expect(entries()).toEqual([
      { level: "debug", message: "[Event] 打开设置对话框", meta: undefined },
      {
        level: "error",
        message: "[Event] ✗ 打开设置对话框 异常: no dialog",
        meta: { error: "no dialog", params: undefined },
      },
    ]);
  });
});
