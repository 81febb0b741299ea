// @vitest-environment jsdom
// The data-root row while set_app_config moves the data root in the back end.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "@/lib/toast";
import { useSettingsStore } from "@/stores/settings-store";
import { baseConfig, fakeBackend, loadPage } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import { SystemTab } from "./system-tab";

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

describe("system tab: data root", () => {
  beforeEach(() => {
    resetPage();
    vi.mocked(toast.error).mockClear();
    loadPage(fakeBackend());
    useSettingsStore.setState({ systemSettings: { ...baseConfig } });
  });
  afterEach(cleanup);

  it("shows the move's progress and blocks another pick until it ends", () => {
    render(<SystemTab />);
    const field = screen.getByLabelText("服务程序与环境数据所在文件夹");
    const picker = screen.getByTitle("选择文件夹");
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect((field as HTMLInputElement).disabled).toBe(false);

    act(() => useSettingsStore.setState({ dataRootMove: { copied: 512 * 1024, total: 2 * 1024 * 1024 } }));
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    expect(screen.getByRole("status", { name: "数据迁移进度" }).textContent).toContain("正在迁移数据… 512 KB / 2 MB");
    expect((field as HTMLInputElement).disabled).toBe(true);
    expect((picker as HTMLButtonElement).disabled).toBe(true);

    act(() => useSettingsStore.setState({ dataRootMove: null }));
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect((picker as HTMLButtonElement).disabled).toBe(false);
  });

  it("a typed path moves once: the field leaving focus as it turns disabled sends no second move", async () => {
    let finish: (reply: unknown) => void = () => {};
    const backend = fakeBackend({}, { set_app_config: () => new Promise((resolve) => (finish = resolve)) });
    loadPage(backend);
    render(<SystemTab />);
    const field = screen.getByLabelText("服务程序与环境数据所在文件夹");
    fireEvent.change(field, { target: { value: "/data/new" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect((field as HTMLInputElement).disabled).toBe(true));
    fireEvent.blur(field);
    expect(backend.calls().filter((c) => c === "set_app_config")).toHaveLength(1);
    await act(async () => finish({ success: true, message: "设置应用配置成功", data: {} }));
    expect(toast.error).not.toHaveBeenCalled();
    expect((field as HTMLInputElement).value).toBe("/data/new");
  });
});
