// The dashboard's list of the environment's running servers with what their processes use.
import { memo } from "react";
import { formatBytes } from "@/lib/format-bytes";
import type { ServerUsage } from "@/types/system-info";

// Drawn again only when the list changed: `useSystemStats` keeps the list it has while the
// answers read the same.
export const ServerUsageList = memo(function ServerUsageList({ servers }: { servers: ServerUsage[] | undefined }) {
  if (!servers?.length) return <div className="py-6 text-center text-sm text-muted">没有运行中的服务</div>;
  return (
    <div className="divide-y divide-divider text-sm">
      {servers.map((s) => (
        <div key={s.id} className="flex justify-between gap-3 py-2" data-testid="server-usage-row">
          <span className="truncate">
            {s.name} <span className="text-xs text-muted">{s.version}</span>
          </span>
          <span className="shrink-0 text-xs">
            CPU {s.cpuPercent.toFixed(1)}% · 内存 {formatBytes(s.memoryBytes)}
          </span>
        </div>
      ))}
    </div>
  );
});
