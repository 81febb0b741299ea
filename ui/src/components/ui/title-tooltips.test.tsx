// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TitleTooltips } from "./title-tooltips";

function Page({ dialog = false }: { dialog?: boolean }) {
  return (
    <>
      <button type="button" title="添加服务">+</button>
      {dialog && (
        <div role="dialog">
          <button type="button" title="在对话框里">x</button>
        </div>
      )}
      <TitleTooltips />
    </>
  );
}

describe("title tooltips", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
  const hover = async (name: string) => {
    fireEvent.pointerOver(screen.getByText(name));
    await act(() => vi.advanceTimersByTimeAsync(700));
  };
  const shown = () => screen.queryByRole("tooltip")?.textContent ?? null;

  it("shows an element's title after a pause and hides it on a press until the pointer leaves", async () => {
    render(<Page />);
    await hover("+");
    expect(shown()).toBe("添加服务");
    fireEvent.pointerDown(screen.getByText("+"));
    expect(shown()).toBeNull();
    await hover("+");
    expect(shown()).toBeNull();
  });

  it("nothing under an open dialog gets a tooltip; the dialog's own elements do, above it", async () => {
    render(<Page dialog />);
    await hover("+");
    expect(shown()).toBeNull();
    await hover("x");
    expect(shown()).toBe("在对话框里");
    expect(screen.getByRole("tooltip").className).toContain("z-[60]");
  });
});
