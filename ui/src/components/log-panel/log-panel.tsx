import { useLogStore } from "@/stores/log-store";
import { useUiStore } from "@/stores/ui-store";

/** The diagnostics panel over the bottom of the frame; for now a plain list of the records. */
export function LogPanel() {
  const open = useUiStore((s) => s.isLogPanelOpen);
  const entries = useLogStore((s) => s.logEntries);
  if (!open) return null;
  return (
    <div className="absolute inset-x-0 bottom-0 z-30 h-1/3 overflow-auto border-t border-divider bg-content1/95 p-2 font-mono text-xs backdrop-blur">
      {entries.slice(-200).map((entry) => (
        <div key={entry.id}>
          [{entry.level}] {entry.message}
        </div>
      ))}
    </div>
  );
}
