import type { ReactNode } from "react";

/** The centred lines of a card whose function is off: what is missing, and what to do. */
export function CardNotice({ title, hint, icon }: { title: string; hint?: string; icon?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-1 py-6 text-center">
      {icon && <div className="text-muted">{icon}</div>}
      <div className="text-sm text-muted">{title}</div>
      {hint && <div className="text-xs text-muted">{hint}</div>}
    </div>
  );
}
