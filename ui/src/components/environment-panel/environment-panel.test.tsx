// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import { env, fakeBackend, loadPage, type FakeBackend } from "@/test/fake-backend";
import { logMessages, resetPage } from "@/test/reset";
import { EnvironmentPanel } from "./environment-panel";

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

describe("environment panel", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    resetPage();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
    window.matchMedia = vi.fn().mockImplementation((query: string) => ({
      matches: false,
      media: query,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    }));
  });
  afterEach(cleanup);

  it("creates the first environment from the empty list and switches it off from its row", async () => {
    backend = fakeBackend();
    loadPage(backend);
    render(<EnvironmentPanel />);
    fireEvent.click(screen.getByText("创建第一个环境"));
    const field = await screen.findByPlaceholderText("例如：前端开发环境");
    fireEvent.change(field, { target: { value: "后端" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("后端");
    await waitFor(() => expect(screen.queryByPlaceholderText("例如：前端开发环境")).toBeNull());
    expect(screen.getByText("active")).toBeTruthy();
    expect(logMessages()).toContain("debug [Event] 打开环境对话框");

    fireEvent.click(screen.getByLabelText("switch"));
    await waitFor(() => expect(screen.getByText("inactive")).toBeTruthy());
    const id = useEnvironmentStore.getState().environments[0]!.id;
    expect(backend.calls()).toEqual([`create_environment ${id}`, `activate_environment ${id}`, `deactivate_environment ${id}`]);
  });

  it("search filters the rows, hides the grips and says when nothing matches", () => {
    backend = fakeBackend({ environments: [env("A"), { ...env("B"), name: "Web" }] });
    loadPage(backend);
    render(<EnvironmentPanel />);
    expect(screen.getAllByTitle("拖动排序")).toHaveLength(2);
    const search = screen.getByPlaceholderText("搜索环境...");
    fireEvent.change(search, { target: { value: "WE" } });
    expect(screen.getAllByTestId("environment-row")).toHaveLength(1);
    expect(screen.queryByTitle("拖动排序")).toBeNull();
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("未找到匹配的环境")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("clear"));
    expect(screen.getAllByTestId("environment-row")).toHaveLength(2);
  });

  it("selecting a row, the heading back to the welcome screen, and the action bar", async () => {
    backend = fakeBackend({ environments: [env("A")] });
    loadPage(backend);
    useSettingsStore.setState({ appSettings: { theme: "light" } });
    render(<EnvironmentPanel />);
    fireEvent.click(screen.getByText("环境 A"));
    expect(useEnvironmentStore.getState().selectedEnvironmentId).toBe("A");
    fireEvent.click(screen.getByText("Quoma"));
    await waitFor(() => expect(useEnvironmentStore.getState().selectedEnvironmentId).toBe(""));

    fireEvent.click(screen.getByTitle("切换到暗色主题"));
    await screen.findByTitle("切换到跟随系统");
    fireEvent.click(screen.getByTitle("切换到跟随系统"));
    await screen.findByTitle("切换到亮色主题");
    expect(useSettingsStore.getState().appSettings?.theme).toBe("system");

    fireEvent.click(screen.getByTitle("诊断"));
    await waitFor(() => expect(useUiStore.getState().isLogPanelOpen).toBe(true));
    fireEvent.click(screen.getByTitle("关闭导航栏"));
    expect(useUiStore.getState().isLeftPanelOpen).toBe(false);
  });

  it.each([
    {
      name: "a terminal that opens is recorded as done",
      reply: { success: true, message: "终端已打开" },
      records: ["info 终端已打开", "info [Event] ✓ 打开终端 完成"],
      toast: undefined,
    },
    {
      name: "a terminal that fails is shown and recorded as failed, never as done",
      reply: { success: false, message: "打开终端失败: 打开终端 Terminal 失败" },
      records: ["error 打开终端失败: 打开终端 Terminal 失败", "error [Event] ✗ 打开终端 异常: 打开终端失败: 打开终端 Terminal 失败"],
      toast: "打开终端失败",
    },
  ])("the terminal button: $name", async ({ reply, records, toast: shown }) => {
    backend = fakeBackend({}, { open_terminal: () => reply });
    loadPage(backend);
    render(<EnvironmentPanel />);
    fireEvent.click(screen.getByTitle("打开终端"));
    const has = (record: string) => logMessages().some((m) => m.startsWith(record));
    await waitFor(() => expect(has(records.at(-1)!)).toBe(true));
    const { toast } = await import("@/lib/toast");
    if (shown) expect(toast.error).toHaveBeenCalledWith(shown, reply.message);
    else expect(toast.error).not.toHaveBeenCalled();
    for (const record of records) expect(has(record), record).toBe(true);
    expect(logMessages().filter((m) => m.includes("[Event] ✓ 打开终端")).length).toBe(shown ? 0 : 1);
  });

  it("the settings dialog: toggles write the configuration, the provider resets its fields, the key loads", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    backend = fakeBackend({ environments: [env("A")] });
    backend.keychain.apiKey = "sk-kept";
    loadPage(backend);
    render(<EnvironmentPanel />);
    fireEvent.click(screen.getByTitle("设置"));
    await screen.findByText("存储设置");
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.activeElement?.textContent).toContain("存储设置");

    fireEvent.mouseDown(screen.getByText("系统"));
    fireEvent.click(screen.getByText("系统"));
    const toggle = await screen.findByLabelText("退出时停止所有服务");
    fireEvent.click(toggle);
    await waitFor(() => expect(backend.config.stopAllServicesOnExit).toBe(true));
    expect(toggle.getAttribute("aria-checked")).toBe("true");

    fireEvent.mouseDown(screen.getByText("AI"));
    fireEvent.click(screen.getByText("AI"));
    const key = (await screen.findByPlaceholderText("输入您的API Key")) as HTMLInputElement;
    await waitFor(() => expect(key.value).toBe("sk-kept"));
    const model = screen.getByPlaceholderText("模型名称") as HTMLInputElement;
    fireEvent.change(model, { target: { value: "my-model" } });
    fireEvent.change(screen.getByLabelText("AI提供商"), { target: { value: "deepseek" } });
    expect(model.value).toBe("deepseek-chat");
    expect((screen.getByPlaceholderText("API端点地址") as HTMLInputElement).value).toBe("https://api.deepseek.com/v1");
    vi.useRealTimers();
  });

  it("the settings dialog leaves the focus in a field entered before its save button would take it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    backend = fakeBackend({ environments: [env("A")] });
    loadPage(backend);
    render(<EnvironmentPanel />);
    fireEvent.click(screen.getByTitle("设置"));
    fireEvent.mouseDown(await screen.findByText("系统"));
    const field = (await screen.findByLabelText("服务程序与环境数据所在文件夹")) as HTMLInputElement;
    field.focus();
    fireEvent.change(field, { target: { value: "/tmp/half" } });
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(document.activeElement).toBe(field);
    expect(backend.calls().filter((c) => c.startsWith("set_app_config"))).toEqual([]);
    vi.useRealTimers();
  });
});
