// Stands in for the shared service-page frame until it is built: the record's name and version,
// its id, the assistant button, and the page's cards in a scrolling area.
import { Bot } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { useUiStore } from "@/stores/ui-store";
import type { ServiceData } from "@/types/records";

export function PageFrameStandIn({
  serviceData,
  children,
}: {
  serviceData: ServiceData;
  children: ReactNode;
}) {
  const setAIPanelOpen = useUiStore((s) => s.setAIPanelOpen);
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center justify-between border-b border-divider px-4 py-3">
        <div className="min-w-0">
          <div className="truncate text-base font-semibold">
            {serviceData.name} {serviceData.version}
          </div>
          <div className="text-xs text-muted">ServId: {serviceData.id}</div>
        </div>
        <Button
          variant="ghost"
          size="icon"
          title="AI"
          aria-label="AI"
          onClick={() => setAIPanelOpen(true)}
        >
          <Bot className="h-4 w-4" />
        </Button>
      </div>
      <div className="flex-1 space-y-4 overflow-auto p-4">{children}</div>
    </div>
  );
}
