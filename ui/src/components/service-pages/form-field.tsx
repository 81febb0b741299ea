import type { ReactNode } from "react";

/** A labelled field of a page's dialog form; `after` and the hint follow outside the label. */
export function FormField({
  label,
  hint,
  after,
  children,
}: {
  label: string;
  hint?: string;
  after?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <label className="flex flex-col gap-1.5 text-sm font-medium">
        {label}
        {children}
      </label>
      {after}
      {hint && <span className="text-xs text-muted">{hint}</span>}
    </div>
  );
}

/** The text of a number field; an empty or unreadable field is NaN. */
export const numberOf = (text: string) => (text.trim() === "" ? Number.NaN : Number(text));
export const numberText = (n: number) => (Number.isNaN(n) ? "" : String(n));
