// Three panels side by side: environments, the centre, and the assistant.
import { Suspense, useEffect, useRef } from "react";
import { EnvironmentPanel } from "@/components/environment-panel/environment-panel";
import { LogPanel } from "@/components/log-panel/log-panel";
import {
  ResizableHandle,
  ResizablePanel,
  ResizablePanelGroup,
  type ImperativePanelGroupHandle,
  type ImperativePanelHandle,
} from "@/components/ui/resizable";
import { WelcomeScreen } from "@/components/welcome/welcome-screen";
import { cn } from "@/lib/cn";
import { useAiPanelResize } from "@/hooks/use-ai-panel-resize";
import { useOnceTrue } from "@/hooks/use-once-true";
import { lazyPart, preloadEveryPart } from "@/lib/lazy-part";
import { selectSelectedEnvironment, useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import { EnvironmentView } from "./environment-view";

// The notification area travels in this file: one fetch after the first render brings both.
export { Toaster } from "@/components/ui/toaster";

// Fetched when the panel first opens; then kept, so an answer goes on while it is closed.
const AssistantPanel = lazyPart(() => import("./on-demand").then((m) => m.AssistantPanel)).Component;

// Once the frame has been drawn and the start-up's work is done, the parts drawn on demand
// are fetched quietly, so that the first page or dialog opened does not wait for them.
const PRELOAD_DELAY_MS = 2000;

export function AppFrame() {
  const groupRef = useRef<ImperativePanelGroupHandle>(null);
  const leftRef = useRef<ImperativePanelHandle>(null);
  const aiRef = useRef<ImperativePanelHandle>(null);
  const isLeftPanelOpen = useUiStore((s) => s.isLeftPanelOpen);
  const isAIPanelOpen = useUiStore((s) => s.isAIPanelOpen);
  const assistantDrawn = useOnceTrue(isAIPanelOpen);
  const setLeftPanelOpen = useUiStore((s) => s.setLeftPanelOpen);
  const panelSizes = useUiStore((s) => s.panelSizes);
  const setPanelSizes = useUiStore((s) => s.setPanelSizes);
  const selectedEnvironment = useEnvironmentStore(selectSelectedEnvironment);

  useAiPanelResize(groupRef, aiRef);
  useEffect(() => {
    const timer = setTimeout(() => void preloadEveryPart().catch(() => {}), PRELOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  // The panel mounts in the right state; afterwards it follows changes of the flag.
  const shownLeftOpen = useRef(isLeftPanelOpen);
  useEffect(() => {
    if (shownLeftOpen.current === isLeftPanelOpen) return;
    shownLeftOpen.current = isLeftPanelOpen;
    if (isLeftPanelOpen) leftRef.current?.expand();
    else leftRef.current?.collapse();
  }, [isLeftPanelOpen]);

  const openNavigation = isLeftPanelOpen ? undefined : () => setLeftPanelOpen(true);

  return (
    <div className="relative h-full w-full bg-content2" data-testid="app-frame">
      <ResizablePanelGroup direction="horizontal" ref={groupRef}>
        <ResizablePanel
          ref={leftRef}
          collapsible
          collapsedSize={0}
          minSize={10}
          defaultSize={isLeftPanelOpen ? panelSizes.left : 0}
          onResize={(size) => {
            if (useUiStore.getState().isLeftPanelOpen && size > 0) setPanelSizes({ left: size });
          }}
        >
          <EnvironmentPanel />
        </ResizablePanel>
        <ResizableHandle />
        <ResizablePanel
          minSize={20}
          defaultSize={isLeftPanelOpen ? panelSizes.center : 100}
          onResize={(size) => setPanelSizes({ center: size })}
        >
          <div className="flex h-full items-center justify-center">
            <div className="h-[calc(100%-10px)] w-[calc(100%-8px)] overflow-hidden rounded-lg border border-divider bg-content1">
              {selectedEnvironment ? (
                <EnvironmentView
                  environment={selectedEnvironment}
                  onOpenNavigation={openNavigation}
                />
              ) : (
                <WelcomeScreen />
              )}
            </div>
          </div>
        </ResizablePanel>
        <ResizableHandle />
        <ResizablePanel
          ref={aiRef}
          collapsible
          collapsedSize={0}
          minSize={20}
          maxSize={50}
          defaultSize={0}
          onResize={(size) => {
            if (useUiStore.getState().isAIPanelOpen && size > 0) setPanelSizes({ ai: size });
          }}
        >
          {/* Collapsed, the panel keeps its state but draws nothing beside the window's edge. */}
          <div className={cn("flex h-full items-center justify-center", !isAIPanelOpen && "hidden")}>
            <div className="h-[calc(100%-10px)] w-[calc(100%-8px)] overflow-hidden rounded-lg border border-divider bg-content1">
              {assistantDrawn && (
                <Suspense fallback={null}>
                  <AssistantPanel />
                </Suspense>
              )}
            </div>
          </div>
        </ResizablePanel>
      </ResizablePanelGroup>
      <LogPanel />
    </div>
  );
}
