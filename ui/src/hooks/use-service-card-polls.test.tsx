// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { record } from "@/test/fake-backend";
import { resetPage, useFakeHost } from "@/test/reset";
import type { ServiceData } from "@/types/records";
import { useServiceCardPolls } from "./use-service-card-polls";

function Card({ serviceData }: { serviceData: ServiceData }) {
  const { runState } = useServiceCardPolls("E", serviceData);
  return <span data-testid="run">{runState}</span>;
}

describe("a server card's status poll", () => {
  beforeEach(() => {
    resetPage();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("waits for a slow reply instead of piling up calls, and stops with the card", async () => {
    const replies: ((value: unknown) => void)[] = [];
    const host = useFakeHost({
      check_mysql_installed: () => ({ success: true, message: "", data: { installed: true } }),
      get_mysql_download_progress: () => ({ success: true, message: "", data: { task: null } }),
      get_mysql_service_status: () => new Promise((resolve) => replies.push(resolve)),
    });
    const statusCalls = () => host.calls.filter((c) => c.command === "get_mysql_service_status").length;
    const view = render(<Card serviceData={record("m", "mysql", "8.0.35", "active")} />);
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(statusCalls()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(statusCalls()).toBe(1);

    await act(async () => {
      replies[0]!({ success: true, message: "获取状态成功", data: { isRunning: true } });
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(view.getByTestId("run").textContent).toBe("running");
    expect(statusCalls()).toBe(2);

    view.unmount();
    replies[1]!({ success: true, message: "", data: { isRunning: false } });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(statusCalls()).toBe(2);
  });
});
