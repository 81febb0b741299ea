// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import { resetPage, useFakeHost } from "@/test/reset";
import type { FakeHost } from "@/lib/fake-host";
import { toast } from "@/lib/toast";
import { AppRoot } from "./app-root";

describe("page frame", () => {
  let host: FakeHost;
  beforeEach(() => {
    resetPage();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
    host = useFakeHost({
      get_all_environments: () => ({
        success: true,
        message: "",
        data: {
          environments: [
            { id: "A", name: "开发", status: "inactive", createdAt: "t", updatedAt: "t" },
          ],
        },
      }),
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("sets the title, starts up and shows the welcome screen", async () => {
    render(<AppRoot />);
    expect(screen.getByTestId("loading-overlay")).toBeTruthy();
    await screen.findByTestId("welcome-screen");
    expect(host.titles).toEqual(["Quoma  v0.1.1"]);
    expect(screen.queryByTestId("loading-overlay")).toBeNull();
    expect(screen.getByText("AI-Powered Environment Manager")).toBeTruthy();
  });

  it("notifications said before the notification area is drawn wait for it, in order; later ones show at once", async () => {
    toast.error("早于通知区域的错误");
    toast.success("早于通知区域的成功");
    render(<AppRoot />);
    const early = await screen.findByText("早于通知区域的错误");
    const second = await screen.findByText("早于通知区域的成功");
    expect(early.compareDocumentPosition(second) & Node.DOCUMENT_POSITION_PRECEDING).toBeTruthy();
    act(() => void toast.info("通知区域之后"));
    expect(await screen.findByText("通知区域之后")).toBeTruthy();
  });

  it("a reason shows beneath its notification, without the title said twice", async () => {
    render(<AppRoot />);
    await screen.findByTestId("welcome-screen");
    act(() => void toast.error("打开终端失败", "打开终端失败: 未找到可用的终端程序"));
    const title = await screen.findByText("打开终端失败");
    const reason = await screen.findByText("未找到可用的终端程序");
    expect(title.closest("[data-sonner-toast]")).toBe(reason.closest("[data-sonner-toast]"));
    act(() => void toast.error("更新服务名称失败", "更新服务名称失败"));
    await screen.findByText("更新服务名称失败");
    expect(document.querySelectorAll("[data-description]").length).toBe(1);
  });

  it("the welcome screen states only what is true", async () => {
    render(<AppRoot />);
    const welcome = await screen.findByTestId("welcome-screen");
    expect(welcome.textContent).toContain("v0.1.1");
    for (const invented of ["v2.0.0", "Docker Engine", "nginx-gateway-service", "redis-cache-cluster", "mongodb-local"]) {
      expect(welcome.textContent).not.toContain(invented);
    }
    expect(screen.getByTestId("recent-empty").textContent).toBe("No recent projects");
  });

  it("selecting an environment replaces the welcome screen; clearing it brings it back", async () => {
    render(<AppRoot />);
    await screen.findByTestId("welcome-screen");
    act(() => useEnvironmentStore.getState().selectEnvironment("A"));
    expect(screen.queryByTestId("welcome-screen")).toBeNull();
    expect(screen.getByTestId("system-dashboard")).toBeTruthy();
    act(() => useEnvironmentStore.getState().selectEnvironment(""));
    expect(screen.getByTestId("welcome-screen")).toBeTruthy();
  });

  it("opening and closing the assistant widens and narrows the window", async () => {
    host.size = { width: 1000, height: 700 };
    host.scale = 2;
    render(<AppRoot />);
    await screen.findByTestId("welcome-screen");
    fireEvent.click(screen.getByText("AI Generator"));
    expect(useUiStore.getState().isAIPanelOpen).toBe(true);
    await waitFor(() => expect(host.size.width).toBeCloseTo(1250));
    expect(host.size.height).toBe(700);
    fireEvent.click(screen.getByLabelText("assistant"));
    await waitFor(() => expect(host.size.width).toBeCloseTo(1000));
  });

  it("the assistant never widens the window past the screen's work area, and closing gives back what it took", async () => {
    host.size = { width: 1000, height: 700 };
    host.workArea = { width: 1100, height: 740 };
    render(<AppRoot />);
    await screen.findByTestId("welcome-screen");
    fireEvent.click(screen.getByText("AI Generator"));
    await waitFor(() => expect(host.size.width).toBeCloseTo(1100));
    fireEvent.click(screen.getByLabelText("assistant"));
    await waitFor(() => expect(host.size.width).toBeCloseTo(1000));
  });
});
