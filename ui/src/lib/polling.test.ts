import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startPolling, startSerialPolling } from "./polling";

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

describe("startSerialPolling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("skips the ticks that come while a run waits for its reply", async () => {
    const replies: (() => void)[] = [];
    const fn = vi.fn(() => new Promise<void>((resolve) => replies.push(resolve)));
    const handle = startSerialPolling(fn, 500, { immediate: false });
    await vi.advanceTimersByTimeAsync(499);
    expect(fn).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(fn).toHaveBeenCalledTimes(1);
    replies[0]!();
    await vi.advanceTimersByTimeAsync(500);
    expect(fn).toHaveBeenCalledTimes(2);
    handle.stop();
  });

  it("tells a run that answers after the stop that it is no longer wanted", async () => {
    let finish!: () => void;
    let liveAtReply: boolean | undefined;
    const handle = startSerialPolling(async (live) => {
      await new Promise<void>((resolve) => (finish = resolve));
      liveAtReply = live();
    }, 500);
    handle.stop();
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(liveAtReply).toBe(false);
  });
});
