import { afterEach, describe, expect, it, vi } from "vitest";
import { stripAnsi, writeBackendLog } from "./use-backend-log";

describe("back-end log records", () => {
  afterEach(() => vi.restoreAllMocks());

  it("strips terminal colours", () => {
    expect(stripAnsi("\u001b[32mINFO\u001b[0m 已启动")).toBe("INFO 已启动");
  });

  it.each([
    [1, "debug"],
    [2, "debug"],
    [3, "info"],
    [4, "warn"],
    [5, "error"],
  ] as const)("level %i goes to console.%s", (level, method) => {
    const spy = vi.spyOn(console, method).mockImplementation(() => {});
    writeBackendLog({ message: "\u001b[1mx\u001b[0m", level });
    expect(spy).toHaveBeenCalledWith("x");
  });
});
