// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPage, useFakeHost } from "@/test/reset";
import { invokeCommand, listenEvent, setHost } from "./bridge";
import { createFakeHost } from "./fake-host";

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
