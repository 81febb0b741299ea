// @vitest-environment jsdom
// The data-root row while set_app_config moves the data root in the back end.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "@/stores/settings-store";
import { baseConfig, fakeBackend, loadPage } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import { SystemTab } from "./system-tab";

describe("system tab: data root", () => {
  beforeEach(() => {
    resetPage();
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
});
