// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "@/lib/toast";
import { fakeBackend, record, task } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import type { InstallableServiceType } from "@/types/records";
import { DownloadQuestion } from "./download-question";

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const MYSQL_REFUSAL =
  "下载 MySQL 失败: 没有 mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz 的 SHA-256 校验值，未开始下载。请核实该归档后，" +
  '在 QUOMA_SOURCES 指定的下载源文件中设置 services.mysql.sha256 的 "mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz" 项';

describe("the download question", () => {
  beforeEach(() => {
    resetPage();
    for (const fn of Object.values(toast)) vi.mocked(fn).mockClear();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });
  afterEach(cleanup);

  // The refusal is said whatever the task shows: none at all (refused before the download)
  // or a failed one (every address failed).
  it.each([
    { type: "mysql", version: "8.0.35", message: MYSQL_REFUSAL, failedTask: false },
    { type: "mongodb", version: "8.2.1", message: "下载失败: 请求失败", failedTask: true },
  ] as const)("$type $version: 下载安装 shows the reply's refusal", async ({ type, version, message, failedTask }) => {
    const backend = fakeBackend({}, { [`download_${type}`]: () => ({ success: false, message, data: null }) });
    if (failedTask) backend.tasks.set(`${type} ${version}`, task("failed", 0));
    const onClose = vi.fn();
    render(<DownloadQuestion pending={pending(type, version)} onClose={onClose} />);
    expect(screen.getByText(`检测到 ${type} ${version} 尚未下载。`, { exact: false })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText("下载安装"));
    });
    expect(onClose).toHaveBeenCalled();
    expect(toast.error).toHaveBeenCalledWith(`开始下载失败: ${message}`);
    expect(backend.calls()).toContain(`download_${type} ${version}`);
  });

  it("a download that starts says nothing; 跳过下载 starts none", async () => {
    const backend = fakeBackend({}, { download_nodejs: () => ({ success: true, message: "", data: { task: null } }) });
    render(<DownloadQuestion pending={pending("nodejs", "v22.1.0")} onClose={() => {}} />);
    fireEvent.click(screen.getByText("跳过下载"));
    expect(backend.calls().filter((c) => c.startsWith("download_"))).toEqual([]);
    await act(async () => {
      fireEvent.click(screen.getByText("下载安装"));
    });
    expect(backend.calls()).toContain("download_nodejs v22.1.0");
    expect(toast.error).not.toHaveBeenCalled();
    expect(toast.success).not.toHaveBeenCalled();
  });
});

function pending(serviceType: InstallableServiceType, version: string) {
  return { serviceType, version, serviceData: record("r", serviceType, version) };
}
