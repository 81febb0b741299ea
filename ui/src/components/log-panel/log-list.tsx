import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useState, type RefObject } from "react";
import { cn } from "@/lib/cn";
import { toJsonText } from "@/lib/json-text";
import { formatLogTime, orderedEntries } from "@/lib/log-panel";
import { useLogPanelStore } from "@/stores/log-panel-store";
import { useLogStore, type LogEntry } from "@/stores/log-store";

const LEVEL_COLOUR: Record<string, string> = {
  error: "text-danger",
  warn: "text-warning",
  debug: "text-primary",
};

function hasMeta(meta: unknown): boolean {
  return meta !== null && typeof meta === "object" && Object.keys(meta).length > 0;
}

function LogRow({ entry }: { entry: LogEntry }) {
  const [collapsed, setCollapsed] = useState(true);
  const withMeta = hasMeta(entry.meta);
  return (
    <div className="px-2 py-0.5 font-mono" data-testid="log-row">
      <div className="flex items-start gap-2">
        <span className="shrink-0 text-muted">{formatLogTime(entry.time)}</span>
        <span className={cn("shrink-0 font-semibold", LEVEL_COLOUR[entry.level] ?? "text-success")}>
          [{entry.level.toUpperCase()}]
        </span>
        <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{entry.message}</span>
        {withMeta && (
          <button
            type="button"
            title={collapsed ? "展开参数" : "收起参数"}
            aria-label={collapsed ? "展开参数" : "收起参数"}
            onClick={() => setCollapsed(!collapsed)}
            className="shrink-0 rounded text-muted hover:bg-content3"
          >
            {collapsed ? <ChevronRight className="h-3.5 w-3.5" /> : <ChevronDown className="h-3.5 w-3.5" />}
          </button>
        )}
      </div>
      {withMeta && !collapsed && (
        <pre className="ml-24 mt-1 max-h-40 overflow-auto rounded bg-content2 p-2 text-[11px]">
          {toJsonText(entry.meta, 2)}
        </pre>
      )}
    </div>
  );
}

export function LogList({ scroller }: { scroller: RefObject<HTMLDivElement | null> }) {
  const entries = useLogStore((s) => s.logEntries);
  const autoScroll = useLogStore((s) => s.autoScroll);
  const ascending = useLogPanelStore((s) => s.ascending);
  const panelHeight = useLogPanelStore((s) => s.panelHeight);

  // Keeps the newest record in view while auto-scroll is on.
  useEffect(() => {
    const box = scroller.current;
    if (!autoScroll || !box || typeof box.scrollTo !== "function") return;
    box.scrollTo({ top: ascending ? box.scrollHeight : 0, behavior: "smooth" });
  }, [entries.length, ascending, panelHeight, autoScroll, scroller]);

  if (entries.length === 0) return <div className="p-4 text-center text-muted">暂无日志</div>;
  return (
    <div className="py-1">
      {orderedEntries(entries, ascending).map((entry) => (
        <LogRow key={entry.id} entry={entry} />
      ))}
    </div>
  );
}
