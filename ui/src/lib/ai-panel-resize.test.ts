import { describe, expect, it } from "vitest";
import { planAiPanelResize } from "./ai-panel-resize";

const WIDE = 4096;

describe("window resize for the assistant panel", () => {
  it("opening at 20 % widens 1000 units to 1250 and keeps the left panel's width", () => {
    const plan = planAiPanelResize({ width: 1000, height: 700, maxWidth: WIDE, aiPercent: 20, leftPercent: 30, opening: true });
    expect(plan.width).toBeCloseTo(1250);
    expect(plan.grownBy).toBeCloseTo(250);
    expect(plan.height).toBe(700);
    expect((plan.left / 100) * plan.width).toBeCloseTo(300);
    expect(plan.left + plan.center + plan.ai).toBeCloseTo(100);
    expect(plan.ai).toBe(20);
  });

  it("closing narrows by the panel's share and gives the room back to the centre", () => {
    const plan = planAiPanelResize({ width: 1250, height: 700, maxWidth: WIDE, aiPercent: 20, leftPercent: 24, opening: false });
    expect(plan.width).toBeCloseTo(1000);
    expect((plan.left / 100) * plan.width).toBeCloseTo(300);
    expect(plan.ai).toBe(0);
    expect(plan.left + plan.center).toBeCloseTo(100);
  });

  it.each([
    // [window width, work area width, expected width after opening]
    [1024, 1024, 1024], // already as wide as the screen: the panel takes from the centre
    [900, 1024, 1024], // would be 1125: stops at the screen's edge
    [1100, 1024, 1100], // wider than the work area already (placed by hand): not narrowed
  ])("opening at %i units with %i units of screen stays inside it", (width, maxWidth, expected) => {
    const plan = planAiPanelResize({ width, height: 700, maxWidth, aiPercent: 20, leftPercent: 30, opening: true });
    expect(plan.width).toBeCloseTo(expected);
    expect(plan.left + plan.center + plan.ai).toBeCloseTo(100);
    expect(plan.center).toBeGreaterThanOrEqual(20);
  });

  it("closing after an opening that could not widen the window gives back only what it grew", () => {
    const opened = planAiPanelResize({ width: 1000, height: 700, maxWidth: 1100, aiPercent: 20, leftPercent: 30, opening: true });
    expect(opened.width).toBeCloseTo(1100);
    const closed = planAiPanelResize({
      width: opened.width, height: 700, maxWidth: 1100, aiPercent: 20, leftPercent: opened.left, opening: false, grownBy: opened.grownBy,
    });
    expect(closed.width).toBeCloseTo(1000);
    expect((closed.left / 100) * closed.width).toBeCloseTo(300);
  });
});
