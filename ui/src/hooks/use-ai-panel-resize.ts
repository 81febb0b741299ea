import { useEffect, useRef, type RefObject } from "react";
import type {
  ImperativePanelGroupHandle,
  ImperativePanelHandle,
} from "@/components/ui/resizable";
import { planAiPanelResize } from "@/lib/ai-panel-resize";
import { hostWindow } from "@/lib/bridge";
import { useUiStore } from "@/stores/ui-store";

/**
 * Whenever the assistant panel opens or closes (not on the first render), resizes the window
 * and the three panels so that the left and centre panels keep their widths.
 */
export function useAiPanelResize(
  groupRef: RefObject<ImperativePanelGroupHandle | null>,
  aiPanelRef: RefObject<ImperativePanelHandle | null>,
): void {
  const isAIPanelOpen = useUiStore((s) => s.isAIPanelOpen);
  const shownOpen = useRef(isAIPanelOpen);
  useEffect(() => {
    if (shownOpen.current === isAIPanelOpen) return;
    shownOpen.current = isAIPanelOpen;
    void resizeForAiPanel(isAIPanelOpen, groupRef.current, aiPanelRef.current);
  }, [isAIPanelOpen, groupRef, aiPanelRef]);
}

// How much the last opening widened the window (none before the first opening).
let lastGrowth: number | undefined;

async function resizeForAiPanel(
  opening: boolean,
  group: ImperativePanelGroupHandle | null,
  aiPanel: ImperativePanelHandle | null,
): Promise<void> {
  try {
    const [size, scale, area] = await Promise.all([
      hostWindow.innerSize(),
      hostWindow.scaleFactor(),
      hostWindow.workArea(),
    ]);
    const factor = scale > 0 ? scale : 1;
    const { panelSizes, isLeftPanelOpen, setPanelSizes } = useUiStore.getState();
    const plan = planAiPanelResize({
      width: size.width / factor,
      height: size.height / factor,
      aiPercent: panelSizes.ai,
      leftPercent: isLeftPanelOpen ? panelSizes.left : 0,
      opening,
      maxWidth: area.width,
      ...(opening || lastGrowth === undefined ? {} : { grownBy: lastGrowth }),
    });
    lastGrowth = opening ? plan.grownBy : undefined;
    await hostWindow.setSize(plan.width, plan.height);
    if (isLeftPanelOpen) setPanelSizes({ left: plan.left, center: plan.center });
    else setPanelSizes({ center: plan.center });
    group?.setLayout([plan.left, plan.center, plan.ai]);
    if (opening) aiPanel?.expand();
    else aiPanel?.collapse();
  } catch (error) {
    console.error("调整窗口大小失败:", error);
  }
}
