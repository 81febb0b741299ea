import { X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Placeholder } from "@/components/ui/placeholder";
import { useUiStore } from "@/stores/ui-store";

export function AssistantPanel() {
  const setAIPanelOpen = useUiStore((s) => s.setAIPanelOpen);
  return (
    <div className="relative h-full">
      <Button
        variant="ghost"
        size="icon"
        aria-label="close"
        className="absolute right-2 top-2"
        onClick={() => setAIPanelOpen(false)}
      >
        <X className="h-4 w-4" />
      </Button>
      <Placeholder title="AI 助手" />
    </div>
  );
}
