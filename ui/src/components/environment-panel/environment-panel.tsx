// The environment panel: for now its heading, close control and a plain list to select from.
import { PanelLeftClose } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/cn";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";

export function EnvironmentPanel() {
  const environments = useEnvironmentStore((s) => s.environments);
  const selectedId = useEnvironmentStore((s) => s.selectedEnvironmentId);
  const selectEnvironment = useEnvironmentStore((s) => s.selectEnvironment);
  const setLeftPanelOpen = useUiStore((s) => s.setLeftPanelOpen);
  return (
    <div className="flex h-full flex-col bg-content2">
      <div className="flex items-center justify-between px-3 py-2">
        <button
          type="button"
          className="text-sm font-semibold"
          onClick={() => selectEnvironment("")}
        >
          环境
        </button>
        <Button variant="ghost" size="icon" aria-label="close" onClick={() => setLeftPanelOpen(false)}>
          <PanelLeftClose className="h-4 w-4" />
        </Button>
      </div>
      <ul className="flex-1 overflow-auto px-2">
        {environments.map((env) => (
          <li key={env.id}>
            <button
              type="button"
              onClick={() => selectEnvironment(env.id)}
              className={cn(
                "flex w-full items-center justify-between rounded-md px-3 py-2 text-left text-sm",
                env.id === selectedId ? "bg-content4" : "hover:bg-content3",
              )}
            >
              <span className="truncate">{env.name}</span>
              {env.status === "active" && <span className="h-2 w-2 rounded-full bg-success" />}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
