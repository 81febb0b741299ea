import type { ReactNode } from "react";
import { cn } from "@/lib/cn";

/** A small pop-over shown while the pointer rests on (or focus is in) its trigger. */
export function Hint({
  trigger,
  children,
  className,
}: {
  trigger: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <span className="group relative inline-flex" tabIndex={0}>
      {trigger}
      <span
        role="tooltip"
        className={cn(
          "pointer-events-none absolute left-1/2 top-full z-40 mt-1 hidden w-max max-w-xs -translate-x-1/2",
          "rounded-md border border-divider bg-content1 px-3 py-2 text-xs shadow-lg",
          "group-hover:block group-focus:block",
          className,
        )}
      >
        {children}
      </span>
    </span>
  );
}
