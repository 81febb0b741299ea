import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { ComponentProps } from "react";
import { cn } from "@/lib/cn";

export { Panel as ResizablePanel, PanelGroup as ResizablePanelGroup };
export type {
  ImperativePanelGroupHandle,
  ImperativePanelHandle,
} from "react-resizable-panels";

/** A one-pixel handle between two panels. */
export function ResizableHandle({
  className,
  ...props
}: ComponentProps<typeof PanelResizeHandle>) {
  return (
    <PanelResizeHandle
      className={cn("w-px bg-divider transition-colors hover:bg-primary", className)}
      {...props}
    />
  );
}
