import { PanelLeftOpen } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/cn";
import type { PageEnvironment } from "@/types/records";
import { useEnvironmentStore } from "@/stores/environment-store";

/** The service list of the selected environment; for now names to select from. */
export function ServiceList({
  environment,
  onOpenNavigation,
}: {
  environment: PageEnvironment;
  onOpenNavigation?: () => void;
}) {
  const selectedId = useEnvironmentStore((s) => s.selectedServiceDataId);
  const selectServiceData = useEnvironmentStore((s) => s.selectServiceData);
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 px-3 py-2">
        {onOpenNavigation && (
          <Button variant="ghost" size="icon" aria-label="open navigation" onClick={onOpenNavigation}>
            <PanelLeftOpen className="h-4 w-4" />
          </Button>
        )}
        <span className="truncate text-sm font-semibold">{environment.name}</span>
      </div>
      <ul className="flex-1 overflow-auto px-2">
        {environment.serviceDatas.map((sd) => (
          <li key={sd.id}>
            <button
              type="button"
              onClick={() => selectServiceData(sd.id)}
              className={cn(
                "w-full rounded-md px-3 py-2 text-left text-sm",
                sd.id === selectedId ? "bg-content4" : "hover:bg-content3",
              )}
            >
              {sd.name} <span className="text-muted">{sd.version}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
