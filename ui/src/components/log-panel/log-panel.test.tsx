// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { draggedHeight } from "@/lib/log-panel";
import { SECRET_MASK } from "@/lib/mask";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useLogPanelStore } from "@/stores/log-panel-store";
import { addLog, useLogStore } from "@/stores/log-store";
import { useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import { resetPage } from "@/test/reset";
import { LogPanel } from "./log-panel";

// Waits are generous: the suite also runs on a loaded machine.
configure({ asyncUtilTimeout: 5000 });

describe("dragging the panel's height", () => {
  it.each([
    { name: "up by 100 from 224", start: 224, from: 500, to: 400, inner: 800, height: 324 },
    { name: "far up stops at the window height minus 80", start: 224, from: 500, to: -2000, inner: 800, height: 720 },
    { name: "a short window still allows 160", start: 150, from: 500, to: 0, inner: 200, height: 160 },
    { name: "far down stops at 120", start: 224, from: 100, to: 2000, inner: 800, height: 120 },
  ])("$name", ({ start, from, to, inner, height }) => {
    expect(draggedHeight(start, from, to, inner)).toBe(height);
  });
});

describe("diagnostics panel", () => {
  let clipboard: string[];
  beforeEach(() => {
    resetPage();
    for (const m of ["debug", "info", "warn", "error"] as const) vi.spyOn(console, m).mockImplementation(() => {});
    clipboard = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text: string) => Promise.resolve(void clipboard.push(text)) },
    });
    useUiStore.setState({ isLogPanelOpen: true });
  });
  afterEach(cleanup);

  const click = async (title: string) => {
    await act(async () => {
      fireEvent.click(screen.getByTitle(title));
    });
  };

  it("with no records shows 暂无日志 and copies an empty text", async () => {
    render(<LogPanel />);
    expect(screen.getByText("暂无日志")).toBeTruthy();
    await click("复制全部日志");
    expect(clipboard).toEqual([""]);
  });

  it("copies in the order shown: newest first after switching to 倒序", async () => {
    addLog("info", "first");
    addLog("error", "second");
    render(<LogPanel />);
    await click("复制全部日志");
    await click("切换为倒序（新在上）");
    expect(screen.getByText("倒序")).toBeTruthy();
    await click("复制全部日志");
    expect(clipboard[0]).toMatch(/^\[.+\] INFO first\n\[.+\] ERROR second$/);
    expect(clipboard[1]).toMatch(/^\[.+\] ERROR second\n\[.+\] INFO first$/);
    const rows = screen.getAllByTestId("log-row").map((r) => r.textContent);
    expect(rows[0]).toContain("second");
  });

  it("shows the meta toggle only for a record with meta keys", () => {
    addLog("info", "with meta", { params: { a: 1 } });
    addLog("info", "empty meta", {});
    render(<LogPanel />);
    expect(screen.getAllByTitle("展开参数")).toHaveLength(1);
    fireEvent.click(screen.getByTitle("展开参数"));
    expect(screen.getByText(/"a": 1/)).toBeTruthy();
    expect(screen.getByTitle("收起参数")).toBeTruthy();
  });

  it("clearing empties the list; later records appear", () => {
    addLog("info", "old");
    render(<LogPanel />);
    fireEvent.click(screen.getByTitle("清空日志"));
    expect(screen.getByText("暂无日志")).toBeTruthy();
    act(() => void addLog("warn", "new"));
    expect(screen.getByText("new")).toBeTruthy();
  });

  it("the header drags the height; its buttons do not", () => {
    render(<LogPanel />);
    const header = screen.getByTitle("拖动这里调整高度");
    fireEvent.mouseDown(header, { button: 0, clientY: 500 });
    fireEvent.mouseMove(window, { clientY: 450 });
    fireEvent.mouseUp(window);
    expect(useLogPanelStore.getState().panelHeight).toBe(274);
    fireEvent.mouseDown(screen.getByTitle("清空日志"), { button: 0, clientY: 500 });
    fireEvent.mouseMove(window, { clientY: 100 });
    expect(useLogPanelStore.getState().panelHeight).toBe(274);
  });

  it("the State tab copies the snapshot with passwords masked", async () => {
    useSettingsStore.setState({ appSettings: { ai: { enabled: true } } });
    useEnvironmentStore.setState({
      environments: [
        {
          id: "E",
          name: "e",
          status: "active",
          createdAt: "t",
          updatedAt: "t",
          serviceDatas: [
            { id: "s", name: "m", type: "mysql", version: "8", status: "active", createdAt: "t", updatedAt: "t", metadata: { MYSQL_ROOT_PASSWORD: "hunter2" } },
          ],
        },
      ],
      selectedEnvironmentId: "E",
    });
    render(<LogPanel />);
    fireEvent.click(screen.getByText("State"));
    expect(screen.getByText("selectedServiceDataId: -")).toBeTruthy();
    expect(screen.getByText("environmentsCount: 1")).toBeTruthy();
    await click("复制所有状态JSON");
    const snapshot = JSON.parse(clipboard[0]!) as Record<string, Record<string, unknown>>;
    expect(Object.keys(snapshot)).toEqual(["app", "environment", "service", "ai", "log"]);
    expect(snapshot.service).toMatchObject({ selectedEnvServDatasCount: 1 });
    expect(snapshot.ai).toMatchObject({ chatMessagesCount: 0, isAIResponseLoading: false });
    expect(clipboard[0]).not.toContain("hunter2");
    expect(clipboard[0]).toContain(SECRET_MASK);
    expect(document.body.textContent).not.toContain("hunter2");
  });

  it("closing keeps tab, order and height; the per-record toggles start collapsed again", () => {
    addLog("info", "x", { k: 1 });
    const { rerender } = render(<LogPanel />);
    fireEvent.click(screen.getByTitle("切换为倒序（新在上）"));
    fireEvent.click(screen.getByTitle("展开参数"));
    fireEvent.click(screen.getByTitle("关闭"));
    expect(screen.queryByTestId("log-panel")).toBeNull();
    act(() => useUiStore.setState({ isLogPanelOpen: true }));
    rerender(<LogPanel />);
    expect(screen.getByText("倒序")).toBeTruthy();
    expect(screen.getByTitle("展开参数")).toBeTruthy();
    expect(useLogStore.getState().logEntries).toHaveLength(1);
  });

  it("follows new records while auto-scroll is on, and leaves the view alone when it is off", () => {
    const scrollTo = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "scrollTo", { configurable: true, value: scrollTo });
    addLog("info", "a");
    render(<LogPanel />);
    act(() => void addLog("info", "b"));
    expect(scrollTo).toHaveBeenLastCalledWith(expect.objectContaining({ behavior: "smooth" }));
    fireEvent.click(screen.getByTitle("暂停自动滚动"));
    scrollTo.mockClear();
    act(() => void addLog("info", "c"));
    expect(scrollTo).not.toHaveBeenCalled();
    expect(screen.getByTitle("开启自动滚动")).toBeTruthy();
    delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
  });
});
