import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pollSoon, startPolling, startSerialPolling } from "./polling";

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

describe("the shared clock", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs the polls of every interval on the same ticks, each at its own pace", async () => {
    const start = Date.now();
    const ticks: string[] = [];
    const at = (name: string) => () => ticks.push(`${Date.now() - start} ${name}`);
    const a = startPolling(at("a"), 500);
    await vi.advanceTimersByTimeAsync(200);
    const b = startSerialPolling(at("b"), 1000, { immediate: false });
    const c = startPolling(at("c"), 2000);
    await vi.advanceTimersByTimeAsync(2300);
    // b and c joined 200 ms after a: their runs fall on a's ticks.
    expect(ticks).toEqual([
      "0 a", "200 c", "500 a", "1000 a", "1000 b", "1500 a", "2000 a", "2000 b", "2000 c", "2500 a",
    ]);
    a.stop();
    b.stop();
    c.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(ticks).toHaveLength(10);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a run that stops another poll of the same tick keeps it from running", () => {
    const ran: string[] = [];
    let second: { stop(): void } | undefined;
    const first = startPolling(() => {
      ran.push("first");
      second?.stop();
    }, 500);
    second = startPolling(() => ran.push("second"), 500);
    ran.length = 0;
    vi.advanceTimersByTime(500);
    expect(ran).toEqual(["first"]);
    first.stop();
  });
  it("runs the polls of one interval together, whenever each joined", async () => {
    const start = Date.now();
    const ticks: string[] = [];
    const at = (name: string) => () => ticks.push(`${Date.now() - start} ${name}`);
    const keep = startPolling(() => {}, 500);
    await vi.advanceTimersByTimeAsync(500);
    const a = startSerialPolling(at("a"), 2000, { immediate: false });
    await vi.advanceTimersByTimeAsync(1000);
    const b = startSerialPolling(at("b"), 2000, { immediate: false });
    await vi.advanceTimersByTimeAsync(4000);
    expect(ticks).toEqual(["2000 a", "2000 b", "4000 a", "4000 b"]);
    for (const h of [keep, a, b]) h.stop();
  });

  it("sleeps until a poll is due", async () => {
    const fn = vi.fn();
    const timers = vi.spyOn(globalThis, "setTimeout");
    const handle = startPolling(fn, 2000);
    await vi.advanceTimersByTimeAsync(1999);
    // Only the tick the poll is due on wakes the page, not the three before it.
    expect(timers).toHaveBeenCalledTimes(1);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(2);
    handle.stop();
  });

  it("a poll that waits for its reply wakes nothing, and keeps its ticks once answered", async () => {
    const start = Date.now();
    const ticks: number[] = [];
    let answer!: () => void;
    const fn = vi.fn(() => {
      ticks.push(Date.now() - start);
      return new Promise<void>((resolve) => (answer = resolve));
    });
    const handle = startPolling(fn, 500);
    const timers = vi.spyOn(globalThis, "setTimeout");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(timers).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    answer();
    await vi.advanceTimersByTimeAsync(700);
    // Answered at 10.2 s: the next run comes at the next tick of its pace, 10.5 s.
    expect(ticks).toEqual([0, 10_500]);
    handle.stop();
  });

  it("pollSoon runs every poll at the next tick, once", async () => {
    const fn = vi.fn();
    const handle = startSerialPolling(fn, 2000, { immediate: false });
    await vi.advanceTimersByTimeAsync(500);
    expect(fn).toHaveBeenCalledTimes(0);
    pollSoon();
    await vi.advanceTimersByTimeAsync(500);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(fn).toHaveBeenCalledTimes(2);
    handle.stop();
  });
});
