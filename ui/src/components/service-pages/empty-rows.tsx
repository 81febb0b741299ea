/** What a list card shows with no rows: "还没有…" and the hint naming its add button. */
export function EmptyRows({ title, button }: { title: string; button: string }) {
  return (
    <div className="py-6 text-center text-sm text-muted">
      <div>{title}</div>
      <div className="mt-1 text-xs">{`点击"${button}"开始配置`}</div>
    </div>
  );
}
