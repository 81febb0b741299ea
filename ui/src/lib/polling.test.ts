import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startPolling } from "./polling";

describe("startPolling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs at once, then once per interval, until stopped", () => {
    const fn = vi.fn();
    const handle = startPolling(fn, 500);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_499);
    expect(fn).toHaveBeenCalledTimes(3);
    handle.stop();
    vi.advanceTimersByTime(5_000);
    expect(fn).toHaveBeenCalledTimes(3);
  });

  it("keeps polling after a failing run", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fn = vi.fn().mockRejectedValueOnce(new Error("x")).mockResolvedValue(1);
    const handle = startPolling(fn, 100);
    await vi.advanceTimersByTimeAsync(250);
    expect(fn).toHaveBeenCalledTimes(3);
    handle.stop();
  });
});
