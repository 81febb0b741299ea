import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import type { ComponentProps } from "react";
import { cn } from "@/lib/cn";

export { PanelGroup as ResizablePanelGroup };
export type {
  ImperativePanelGroupHandle,
  ImperativePanelHandle,
} from "react-resizable-panels";

/**
 * A panel of a resizable group. The group alone sizes it, never its content, so its content
 * sits in a box of its own that is a layout and paint root (`contain: strict`): a text that
 * changes inside it lays out and redraws its own part of the panel. Without it WebKit lays out
 * the whole frame for any changed text (every height in the frame is a share of its parent's)
 * and redraws the whole window. The box is placed absolutely (`inset-0`): laid out on its own,
 * a contained flex item loses the height its row gives it, and its content collapses.
 */
export function ResizablePanel({ className, children, ...props }: ComponentProps<typeof Panel>) {
  return (
    <Panel className={cn("relative", className)} {...props}>
      <div className="absolute inset-0 contain-strict">{children}</div>
    </Panel>
  );
}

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
