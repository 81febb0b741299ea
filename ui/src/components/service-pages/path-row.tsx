// A labelled path field with small buttons beside it (save, copy, open).
import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/cn";

export interface PathAction {
  title: string;
  icon: ReactNode;
  disabled?: boolean;
  onClick: () => void;
}

export function PathRow({
  label,
  actions = [],
  invalid,
  ...input
}: InputHTMLAttributes<HTMLInputElement> & { label: string; actions?: PathAction[]; invalid?: boolean }) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <div className="flex min-w-0 gap-1.5">
        {/* A path longer than the field ends in an ellipsis; the whole path shows on hover. */}
        <Input
          {...(typeof input.value === "string" && input.value !== "" ? { title: input.value } : {})}
          {...input}
          id={id}
          className={cn("text-ellipsis font-mono text-xs", input.readOnly && "text-muted", invalid && "border-danger")}
          aria-invalid={invalid || undefined}
        />
        {actions.map((a) => (
          <Button
            key={a.title}
            variant="outline"
            size="icon"
            className="h-9 w-9 shrink-0"
            title={a.title}
            aria-label={a.title}
            disabled={a.disabled}
            onClick={a.onClick}
          >
            {a.icon}
          </Button>
        ))}
      </div>
    </div>
  );
}
