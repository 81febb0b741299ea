import type { InstalledServiceRow } from "@/lib/settings-actions";

/** The installed versions read when the dialog opens, with their sizes. */
export function ServicesTab({ rows }: { rows: InstalledServiceRow[] | undefined }) {
  if (!rows) return <div className="text-sm text-muted">加载中...</div>;
  if (rows.length === 0) return <div className="text-sm text-muted">暂无已安装的服务</div>;
  return (
    <ul className="divide-y divide-divider rounded-lg border border-divider text-sm">
      {rows.map((row) => (
        <li key={`${row.type}-${row.version}`} className="flex justify-between px-3 py-2">
          <span>
            {row.type} <span className="text-muted">{row.version}</span>
          </span>
          <span className="text-muted">{row.sizeFormatted}</span>
        </li>
      ))}
    </ul>
  );
}
