// One setting of the Node.js or Python page: label with its hint, field with "应用", quick buttons.
import { Info } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Hint } from "@/components/ui/hint";
import { Input } from "@/components/ui/input";

export interface QuickValue {
  label: string;
  value: string;
}

/** The two tooltip lines: how to read the setting and how to set it by hand. */
export function CommandHint({ read, write }: { read: [string, string]; write: [string, string] }) {
  return (
    <Hint trigger={<Info className="h-3.5 w-3.5 text-muted" aria-label="说明" />}>
      <div>
        {read[0]}
        <code className="rounded bg-content3 px-1">{read[1]}</code>
      </div>
      <div className="mt-1">
        {write[0]}
        <code className="rounded bg-content3 px-1">{write[1]}</code>
      </div>
    </Hint>
  );
}

export interface SettingFieldProps {
  label: string;
  hint: ReactNode;
  help?: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  /** When false, "应用" with an empty field does nothing. */
  applyEmpty: boolean;
  quickTitle: string;
  quick: QuickValue[];
  disabled: boolean;
  onApply: (value: string) => void;
}

export function SettingField(props: SettingFieldProps) {
  const apply = () => {
    if (!props.applyEmpty && props.value === "") return;
    props.onApply(props.value);
  };
  return (
    <div className="space-y-2">
      <div className="flex items-center gap-1.5 text-sm font-medium">
        {props.label}
        {props.hint}
      </div>
      {props.help && <div className="text-xs text-muted">{props.help}</div>}
      <div className="flex gap-2">
        <Input
          aria-label={props.label}
          placeholder={props.placeholder}
          value={props.value}
          disabled={props.disabled}
          onChange={(event) => props.onChange(event.target.value)}
        />
        <Button size="sm" className="h-9 shrink-0 whitespace-nowrap" disabled={props.disabled} onClick={apply}>
          应用
        </Button>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-xs">
        <span className="text-muted">{props.quickTitle}</span>
        {props.quick.map((q) => (
          <Button
            key={q.label}
            variant="outline"
            size="sm"
            className="h-7"
            disabled={props.disabled}
            onClick={() => props.onApply(q.value)}
          >
            {q.label}
          </Button>
        ))}
      </div>
    </div>
  );
}
