import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "@/lib/cn";

/**
 * A card of a service page or the dashboard: a titled header and its content. Bordered, not
 * shadowed: a blurred shadow is drawn again on every repaint of what it touches, and the
 * polled pages repaint every few seconds.
 */
export function PageCard({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      className={cn("rounded-lg border border-divider bg-content1", className)}
      {...props}
    />
  );
}

export function PageCardHeader({
  icon,
  title,
  description,
  action,
}: {
  icon?: ReactNode;
  title: string;
  description?: string;
  action?: ReactNode;
}) {
  return (
    // A narrow card puts the header's buttons under the title rather than squeezing it.
    <div className="flex flex-wrap items-start justify-between gap-3 px-4 pt-4">
      <div className="min-w-[10rem] flex-1">
        <div className="flex items-center gap-2 text-sm font-semibold">
          {icon}
          <span className="whitespace-nowrap">{title}</span>
        </div>
        {description && <div className="mt-1 text-xs text-muted">{description}</div>}
      </div>
      {action}
    </div>
  );
}

export function PageCardBody({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("p-4", className)} {...props} />;
}
