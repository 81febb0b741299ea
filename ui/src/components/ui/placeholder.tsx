import type { ReactNode } from "react";

/** A panel whose content is not built yet. */
export function Placeholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 p-4 text-center">
      <div className="text-sm font-medium">{title}</div>
      {children}
    </div>
  );
}
