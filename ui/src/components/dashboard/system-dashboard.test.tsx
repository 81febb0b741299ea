// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import { recordBatches, resetPage, useFakeHost } from "@/test/reset";
import type { FakeHost } from "@/lib/fake-host";
import { SystemDashboard } from "./system-dashboard";

const info = (over: Record<string, unknown> = {}) => ({
  cpu_usage: 50,
  cpu_system_usage: 30,
  cpu_user_usage: 20,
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

  describe("services card", () => {
    const record = (id: string, type: string, name: string) => ({
      id,
      name,
      type,
      version: "1.0",
      status: "active",
      createdAt: "t",
      updatedAt: "t",
    });
    const usage = (id: string, name: string, memoryBytes: number) => ({
      id, name, type: "postgresql", version: "16.2", processes: 6, cpuPercent: 1.25, memoryBytes,
    });
    const selectEnvironment = (serviceDatas: ReturnType<typeof record>[]) =>
      useEnvironmentStore.setState({
        environments: [{ id: "E1", name: "开发", status: "active", createdAt: "t", updatedAt: "t", serviceDatas }],
        selectedEnvironmentId: "E1",
      } as never);

    it("lists the running servers with what they use; the figures of a tick travel in one message", async () => {
      let servers = [usage("pg", "PostgreSQL", 48 * 1024 ** 2), usage("ng", "Nginx", 3 * 1024 ** 2)];
      host.script.get_service_resource_usage = () => ({ success: true, message: "", data: { services: servers } });
      const batches = recordBatches(host);
      selectEnvironment([record("pg", "postgresql", "PostgreSQL"), record("ng", "nginx", "Nginx"), record("js", "nodejs", "Node")]);
      render(<SystemDashboard />);
      await tick(0);
      const rows = () => screen.queryAllByTestId("server-usage-row").map((r) => r.textContent);
      expect(rows()).toEqual(["PostgreSQL 16.2CPU 1.3% · 内存 48 MB", "Nginx 16.2CPU 1.3% · 内存 3 MB"]);
      const sent = host.calls.find((c) => c.command === "get_service_resource_usage")?.args;
      expect(sent?.environmentId).toBe("E1");
      expect((sent?.serviceDatas as { id: string }[]).map((r) => r.id)).toEqual(["pg", "ng"]);
      expect(batches[0]).toEqual(["get_system_info", "get_service_resource_usage"]);

      servers = [];
      await tick(2000);
      expect(rows()).toEqual([]);
      expect(screen.getByText("没有运行中的服务")).toBeTruthy();
    });

    it("an environment without servers asks nothing and shows none running", async () => {
      selectEnvironment([record("js", "nodejs", "Node")]);
      render(<SystemDashboard />);
      await tick(0);
      expect(host.calls.some((c) => c.command === "get_service_resource_usage")).toBe(false);
      expect(screen.getByText("没有运行中的服务")).toBeTruthy();
    });
  });
});
