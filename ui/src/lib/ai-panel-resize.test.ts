import { describe, expect, it } from "vitest";
import { planAiPanelResize } from "./ai-panel-resize";

describe("window resize for the assistant panel", () => {
  it("opening at 20 % widens 1000 units to 1250 and keeps the left panel's width", () => {
    const plan = planAiPanelResize({ width: 1000, height: 700, aiPercent: 20, leftPercent: 30, opening: true });
    expect(plan.width).toBeCloseTo(1250);
    expect(plan.height).toBe(700);
    expect((plan.left / 100) * plan.width).toBeCloseTo(300);
    expect(plan.left + plan.center + plan.ai).toBeCloseTo(100);
    expect(plan.ai).toBe(20);
  });

  it("closing narrows by the panel's share and gives the room back to the centre", () => {
    const plan = planAiPanelResize({ width: 1250, height: 700, aiPercent: 20, leftPercent: 24, opening: false });
    expect(plan.width).toBeCloseTo(1000);
    expect((plan.left / 100) * plan.width).toBeCloseTo(300);
    expect(plan.ai).toBe(0);
    expect(plan.left + plan.center).toBeCloseTo(100);
  });
});
