import type { InputHTMLAttributes } from "react";
import { cn } from "@/lib/cn";

// Values typed here are names, paths and versions: no spelling marks, no browser autofill.
export function Input({ className, type, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return (
    <input
      type={type ?? "text"}
      spellCheck={false}
      autoComplete="off"
      className={cn(
        "h-9 w-full min-w-0 rounded-md border border-divider bg-content2 px-3 text-sm outline-none",
        "placeholder:text-muted focus-visible:ring-2 focus-visible:ring-ring",
        "disabled:cursor-not-allowed disabled:opacity-60",
        className,
      )}
      {...props}
    />
  );
}
