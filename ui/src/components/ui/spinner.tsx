import { cn } from "@/lib/cn";

export function Spinner({ className }: { className?: string }) {
  return (
    <div
      role="status"
      aria-label="loading"
      className={cn(
        "h-10 w-10 animate-spin rounded-full border-4 border-primary/25 border-t-primary",
        className,
      )}
    />
  );
}
