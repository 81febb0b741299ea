// The diagnostics panel over the bottom of the frame: the page's records and a state snapshot.
import { useRef, type MouseEvent as ReactMouseEvent } from "react";
import { draggedHeight } from "@/lib/log-panel";
import { useLogPanelStore } from "@/stores/log-panel-store";
import { useUiStore } from "@/stores/ui-store";
import { LogList } from "./log-list";
import { LogPanelHeader } from "./log-panel-header";
import { StateView } from "./state-view";

export function LogPanel() {
  const open = useUiStore((s) => s.isLogPanelOpen);
  // Drawn only while open, so the per-record toggles start collapsed at each opening.
  return open ? <LogPanelView /> : null;
}

function LogPanelView() {
  const activeTab = useLogPanelStore((s) => s.activeTab);
  const panelHeight = useLogPanelStore((s) => s.panelHeight);
  const drag = useRef<{ y: number; height: number } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  const startDrag = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    event.preventDefault();
    drag.current = { y: event.clientY, height: useLogPanelStore.getState().panelHeight };
    const move = (e: MouseEvent) => {
      if (!drag.current) return;
      const height = draggedHeight(drag.current.height, drag.current.y, e.clientY, window.innerHeight);
      useLogPanelStore.setState({ panelHeight: height });
    };
    const end = () => {
      drag.current = null;
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", end);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", end);
  };

  return (
    <div
      className="absolute inset-x-0 bottom-0 z-30 border-t border-divider bg-content1 text-xs"
      data-testid="log-panel"
    >
      <LogPanelHeader onDragStart={startDrag} />
      <div className="overflow-auto" style={{ height: panelHeight }} ref={scroller}>
        {activeTab === "logs" ? <LogList scroller={scroller} /> : <StateView />}
      </div>
    </div>
  );
}
