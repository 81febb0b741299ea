// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import { resetPage, useFakeHost } from "@/test/reset";
import type { FakeHost } from "@/lib/fake-host";
import { SystemDashboard } from "./system-dashboard";

const info = (over: Record<string, unknown> = {}) => ({
  cpu_usage: 50,
  cpu_count: 12,
  memory_total: 1024,
  memory_used: 512,
  disks: [],
  network_interfaces: [{ name: "lo", bytes_received: 1000, bytes_transmitted: 1000 }],
  ip_addresses: ["10.0.0.5 (private)"],
  ...over,
});

const text = (testId: string) => screen.getByTestId(testId).textContent ?? "";

describe("system dashboard", () => {
  let host: FakeHost;
  let replies: unknown[];
  beforeEach(() => {
    resetPage();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
    replies = [];
    host = useFakeHost({ get_system_info: () => replies.shift() ?? info() });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const polls = () => host.calls.filter((c) => c.command === "get_system_info").length;

  it("shows the first fetch at once with rates of 0, then the rate over the interval", async () => {
    replies = [info(), info({ network_interfaces: [{ bytes_received: 5096, bytes_transmitted: 2024 }] })];
    render(<SystemDashboard />);
    expect(screen.getByText("加载系统信息中...")).toBeTruthy();
    await tick(0);
    expect(text("cpu-card")).toContain("50.0%");
    expect(text("cpu-card")).toContain("30.0%");
    expect(text("cpu-card")).toContain("20.0%");
    expect(text("cpu-card")).toContain("12");
    expect(text("disk-card")).toContain("0.0%");
    expect(text("disk-card")).toMatch(/已使用:0 B.*总容量:0 B/);
    expect(text("network-card")).toMatch(/上传:0 B\/s.*下载:0 B\/s/);
    expect(text("network-card")).toContain("10.0.0.5 (private)");
    await tick(2000);
    expect(polls()).toBe(2);
    expect(text("network-card")).toMatch(/上传:512 B\/s.*下载:2 KB\/s/);
  });

  it("a failure reply keeps the figures on screen and writes one console line", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    replies = [info(), { success: false, message: "Failed to lock system" }];
    render(<SystemDashboard />);
    await tick(0);
    await tick(2000);
    expect(text("cpu-card")).toContain("50.0%");
    expect(consoleError).toHaveBeenCalledWith("getSystemInfo failed:", "Failed to lock system");
  });

  it("names the environment, or 未知环境; switching it fetches at once", async () => {
    render(<SystemDashboard />);
    await tick(0);
    expect(screen.getByText("未知环境")).toBeTruthy();
    expect(screen.getByText("EnvId:")).toBeTruthy();
    act(() =>
      useEnvironmentStore.setState({
        environments: [{ id: "E1", name: "开发", status: "active", createdAt: "t", updatedAt: "t", serviceDatas: [] }],
        selectedEnvironmentId: "E1",
      }),
    );
    await tick(0);
    expect(polls()).toBe(2);
    expect(screen.getByText("开发")).toBeTruthy();
    expect(screen.getByText("EnvId: E1")).toBeTruthy();
  });

  it("stops polling when removed and toggles the assistant", async () => {
    const { unmount } = render(<SystemDashboard />);
    await tick(0);
    act(() => screen.getByTitle("AI").click());
    expect(useUiStore.getState().isAIPanelOpen).toBe(true);
    unmount();
    await tick(10_000);
    expect(polls()).toBe(1);
  });
});
