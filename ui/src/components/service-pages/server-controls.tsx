// The start, stop and restart buttons of a server's status card; a busy one spins.
import { Play, Power, PowerOff, RefreshCw, Square } from "lucide-react";
import { Button } from "@/components/ui/button";
import type { ServerAction, ServerFlags } from "@/lib/server-actions";
import { cn } from "@/lib/cn";

const LABELS: Record<ServerAction, string> = { start: "启动", stop: "停止", restart: "重启" };
const ICONS = {
  power: { start: Power, stop: PowerOff, restart: RefreshCw },
  play: { start: Play, stop: Square, restart: RefreshCw },
};

export function ServerControls({
  icons,
  busy,
  disabled,
  onAction,
}: {
  icons: keyof typeof ICONS;
  busy: ServerFlags;
  disabled: ServerFlags;
  onAction: (action: ServerAction) => void;
}) {
  return (
    <div className="flex flex-wrap gap-2">
      {(["start", "stop", "restart"] as const).map((action) => {
        const Icon = busy[action] ? RefreshCw : ICONS[icons][action];
        return (
          <Button
            key={action}
            size="sm"
            variant={action === "start" ? "default" : "outline"}
            disabled={disabled[action]}
            onClick={() => onAction(action)}
          >
            <Icon className={cn("h-4 w-4", busy[action] && "animate-spin")} />
            {LABELS[action]}
          </Button>
        );
      })}
    </div>
  );
}
