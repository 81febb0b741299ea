// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPage, useFakeHost } from "@/test/reset";
import { useBridgeEvent } from "./use-bridge-event";
import { usePolling } from "./use-polling";

function Poller({ version, fn }: { version: string; fn: (v: string) => void }) {
  usePolling(() => fn(version), 500, [version]);
  return null;
}

describe("usePolling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("restarts when its inputs change and stops when the view is removed", () => {
    const fn = vi.fn();
    const view = render(<Poller version="1" fn={fn} />);
    vi.advanceTimersByTime(500);
    view.rerender(<Poller version="2" fn={fn} />);
    vi.advanceTimersByTime(500);
    expect(fn.mock.calls.map(([v]) => v)).toEqual(["1", "1", "2", "2"]);
    view.unmount();
    vi.advanceTimersByTime(5_000);
    expect(fn).toHaveBeenCalledTimes(4);
  });
});

function Progress() {
  const progress = useBridgeEvent("mongodb-init-progress");
  return <span data-testid="step">{progress?.step ?? "none"}</span>;
}

describe("useBridgeEvent", () => {
  beforeEach(() => resetPage());
  afterEach(cleanup);

  it("shows the latest pushed payload", () => {
    const host = useFakeHost();
    const view = render(<Progress />);
    expect(view.getByTestId("step").textContent).toBe("none");
    act(() => host.emit("mongodb-init-progress", { step: "mongodb_create_config", message: "MongoDB: x" }));
    expect(view.getByTestId("step").textContent).toBe("mongodb_create_config");
  });
});
