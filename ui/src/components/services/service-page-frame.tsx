// The frame of every service page: name, version and id, the assistant button, and the
// page's cards in a scrolling area.
import { Bot } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { useUiStore } from "@/stores/ui-store";
import type { ServiceData } from "@/types/records";

export function ServicePageFrame({
  serviceData,
  children,
}: {
  serviceData: ServiceData;
  children?: ReactNode;
}) {
  const setAIPanelOpen = useUiStore((s) => s.setAIPanelOpen);
  return (
    <div className="flex h-full flex-col" data-testid="service-page-frame">
      <div className="flex items-start justify-between gap-2 border-b border-divider px-4 py-3">
        <div className="min-w-0">
          <div className="truncate text-base font-semibold">
            {serviceData.name} <span className="font-normal text-muted">{serviceData.version}</span>
          </div>
          <div className="truncate text-xs text-muted">ServId: {serviceData.id}</div>
        </div>
        <Button variant="ghost" size="icon" title="AI" aria-label="AI" onClick={() => setAIPanelOpen(true)}>
          <Bot className="h-4 w-4" />
        </Button>
      </div>
      <div className="flex-1 overflow-y-auto p-4">
        <div className="flex flex-col gap-4">{children}</div>
      </div>
    </div>
  );
}
