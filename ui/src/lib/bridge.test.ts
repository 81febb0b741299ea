// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordBatches, resetPage, useFakeHost } from "@/test/reset";
import { invokeCommand, listenEvent, pollCommand, setHost } from "./bridge";
import { createFakeHost } from "./fake-host";
import { startPolling, startSerialPolling } from "./polling";
import type { BatchCall, BatchOutcome } from "./bridge";

describe("invokeCommand", () => {
  beforeEach(() => resetPage());
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__QUOMA__;
  });

  it("passes the argument object, or none, and resolves with the reply", async () => {
    const host = useFakeHost({ check_nodejs_installed: () => ({ success: true, data: { installed: true } }) });
    await expect(invokeCommand("check_nodejs_installed", { version: "v20.19.1" })).resolves.toEqual({
      success: true,
      data: { installed: true },
    });
    await invokeCommand("get_all_environments");
    expect(host.calls).toEqual([
      { command: "check_nodejs_installed", args: { version: "v20.19.1" } },
      { command: "get_all_environments", args: undefined },
    ]);
  });

  it.each([
    ["start_mysql_service", true],
    ["restart_postgresql_service", true],
    ["download_nodejs", true],
    ["cancel_download_python", true],
    ["get_mysql_service_status", false],
    ["get_nodejs_download_progress", false],
  ])("after %s, the polls run at the next tick: %s", async (command, hurried) => {
    vi.useFakeTimers();
    useFakeHost({ [command]: () => ({ success: true, data: {} }) });
    const poll = vi.fn();
    const handle = startSerialPolling(poll, 2000, { immediate: false });
    await (invokeCommand as (name: string, args: object) => Promise<unknown>)(command, {});
    await vi.advanceTimersByTimeAsync(500);
    expect(poll).toHaveBeenCalledTimes(hurried ? 1 : 0);
    handle.stop();
    vi.useRealTimers();
  });

  it("logs a rejection with the command name only and passes it on, without retrying", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const host = useFakeHost({ add_host: () => Promise.reject("密码错误，请重新输入") });
    await expect(
      invokeCommand("add_host", {
        entry: { id: "1", ip: "127.0.0.1", hostname: "a.test", enabled: true },
        password: "hunter2",
      }),
    ).rejects.toBe("密码错误，请重新输入");
    expect(host.calls).toHaveLength(1);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]?.join(" ")).toContain("add_host");
    expect(JSON.stringify(error.mock.calls)).not.toContain("hunter2");
  });

  it("prefers the window's bridge over the fallback host", async () => {
    const real = createFakeHost({ get_app_config: () => "from window" });
    window.__QUOMA__ = real;
    setHost(undefined);
    await expect(invokeCommand("get_app_config")).resolves.toBe("from window");
  });

  it("falls back to a scripted host that rejects unknown commands like the dispatcher", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(invokeCommand("get_app_config")).resolves.toMatchObject({ success: true });
    await expect(invokeCommand("get_hosts")).rejects.toThrow("Command get_hosts not found");
  });

  it("delivers events until unsubscribed", () => {
    const host = useFakeHost();
    const seen: string[] = [];
    const stop = listenEvent("log://log", (record) => seen.push(record.message));
    host.emit("log://log", { message: "one", level: 3 });
    stop();
    host.emit("log://log", { message: "two", level: 3 });
    expect(seen).toEqual(["one"]);
  });
});

describe("pollCommand", () => {
  beforeEach(() => resetPage());
  afterEach(() => vi.restoreAllMocks());

  // A host that records each message: a batch, or a single call.
  function recordingHost() {
    const host = useFakeHost({
      check_nodejs_installed: (a) => ({ success: true, data: { installed: a?.version === "v1" } }),
      get_nodejs_download_progress: () => ({ success: true, data: { task: null } }),
    });
    const messages = recordBatches(host);
    const one = host.invoke.bind(host);
    let inBatch = false;
    const many = host.invokeMany!;
    host.invokeMany = (calls) => {
      inBatch = true;
      const answers = many(calls);
      inBatch = false;
      return answers;
    };
    host.invoke = (command, args) => {
      if (!inBatch) messages.push([command]);
      return one(command, args);
    };
    return { host, messages };
  }

  it("sends the calls of one turn, follow-ups of their replies included, in one message each", async () => {
    const { messages } = recordingHost();
    // Three cards' polls of one tick: progress first, then the installed check.
    const poll = async (version: string) => {
      await pollCommand("get_nodejs_download_progress", { version });
      return pollCommand("check_nodejs_installed", { version });
    };
    const replies = await Promise.all([poll("v1"), poll("v2"), poll("v3")]);
    expect(replies.map((r) => r.data?.installed)).toEqual([true, false, false]);
    expect(messages).toEqual([
      ["get_nodejs_download_progress", "get_nodejs_download_progress", "get_nodejs_download_progress"],
      ["check_nodejs_installed", "check_nodejs_installed", "check_nodejs_installed"],
    ]);
  });

  it("rejects only the calls that failed, and each rejection is logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    recordingHost();
    const [good, bad] = await Promise.allSettled([
      pollCommand("check_nodejs_installed", { version: "v1" }),
      pollCommand("get_hosts"),
    ]);
    expect(good).toMatchObject({ status: "fulfilled", value: { success: true } });
    expect(bad).toEqual({ status: "rejected", reason: "Command get_hosts not found" });
    expect(error).toHaveBeenCalledTimes(1);
  });

  it("a batch that fails as a whole rejects each of its calls; without invokeMany each call goes alone", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { host, messages } = recordingHost();
    host.invokeMany = () => Promise.reject("bridge: malformed batch");
    const both = [pollCommand("get_nodejs_download_progress", { version: "v1" }), pollCommand("check_nodejs_installed", { version: "v1" })];
    expect(await Promise.allSettled(both)).toEqual([
      { status: "rejected", reason: "bridge: malformed batch" },
      { status: "rejected", reason: "bridge: malformed batch" },
    ]);
    delete host.invokeMany;
    messages.length = 0;
    await Promise.all([pollCommand("check_nodejs_installed", { version: "v1" }), pollCommand("get_nodejs_download_progress", { version: "v1" })]);
    expect(messages).toEqual([["check_nodejs_installed"], ["get_nodejs_download_progress"]]);
  });
});

describe("polls the back end may hold", () => {
  beforeEach(() => {
    resetPage();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  // A host that answers each batch with tags, or keeps a batch whose calls all give the tag of
  // the current answer (as the window does while nothing changes).
  function holdingHost() {
    let running = false;
    const host = useFakeHost({ get_mysql_service_status: () => ({ success: true, data: { isRunning: running } }) });
    const sent: { id: number | undefined; calls: BatchCall[] }[] = [];
    const held = new Map<number, () => void>();
    const released: number[] = [];
    const answer = (calls: BatchCall[]): BatchOutcome[] =>
      calls.map((c) => {
        const value = c.command === "get_mysql_service_status" ? { success: true, data: { isRunning: running } } : { success: true };
        return { ok: true, value, tag: JSON.stringify(value) };
      });
    host.invokeMany = (calls, id) => {
      sent.push({ id, calls });
      const fresh = answer(calls);
      const same = calls.every((c, i) => c.every !== undefined && c.unless === fresh[i]!.tag);
      if (!same || id === undefined) return Promise.resolve(fresh);
      return new Promise((resolve) => held.set(id, () => resolve(answer(calls))));
    };
    host.release = (id) => {
      released.push(id);
      held.get(id)?.();
      return Promise.resolve();
    };
    return { sent, held, released, start: () => (running = true) };
  }

  const statusCall = () =>
    pollCommand("get_mysql_service_status", { environmentId: "e", serviceData: { id: "r", name: "MySQL", type: "mysql", version: "8.0.40", status: "active" } } as never);

  it("a poll sends the tag of its last reply and its interval; a call outside a poll sends neither", async () => {
    const { sent } = holdingHost();
    const seen: unknown[] = [];
    const handle = startSerialPolling(async () => seen.push(await statusCall()), 1000);
    await vi.advanceTimersByTimeAsync(0);
    // Alone, outside a poll: an ordinary call.
    await statusCall();
    expect(sent.map((b) => b.calls)).toEqual([
      [expect.objectContaining({ command: "get_mysql_service_status", every: 1000, unless: undefined })],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent[1]!.calls[0]).toMatchObject({ every: 1000, unless: JSON.stringify({ success: true, data: { isRunning: false } }) });
    expect(seen).toHaveLength(1);
    handle.stop();
  });

  it("a held poll sends nothing more until its answer changes, then resumes", async () => {
    const { sent, held, start } = holdingHost();
    const seen: unknown[] = [];
    const handle = startPolling(async () => seen.push(await statusCall()), 500);
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent).toHaveLength(2);
    expect(seen).toHaveLength(1);
    start();
    held.get(sent[1]!.id!)!();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)).toEqual({ success: true, data: { isRunning: true } });
    await vi.advanceTimersByTimeAsync(500);
    expect(sent).toHaveLength(3);
    handle.stop();
  });

  it("stopping the polls of a held batch releases it", async () => {
    const { sent, released } = holdingHost();
    const a = startPolling(() => statusCall(), 500);
    const b = startPolling(() => statusCall(), 500);
    await vi.advanceTimersByTimeAsync(500);
    const heldId = sent.at(-1)!.id!;
    expect(sent.at(-1)!.calls).toHaveLength(2);
    a.stop();
    expect(released).toEqual([]);
    b.stop();
    expect(released).toEqual([heldId]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent.at(-1)!.id).toBe(heldId);
  });
});
