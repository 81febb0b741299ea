// The form that creates the certificate authority.
import { type FormEvent, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { CA_FORM_DEFAULTS, type CaForm, caFormReady, countryInput } from "@/lib/ssl-page";
import { FormField, numberOf, numberText } from "./form-field";

const TEXT_FIELDS: { key: Exclude<keyof CaForm, "validityDays" | "country">; label: string; placeholder: string; required: boolean }[] = [
  { key: "commonName", label: "通用名称 (CN) *", placeholder: "例如: My Local CA", required: true },
  { key: "organization", label: "组织名称 (O) *", placeholder: "例如: My Company", required: true },
  { key: "organizationalUnit", label: "组织单位 (OU)", placeholder: "例如: Development", required: false },
];

export function CaInitDialog({
  open,
  onOpenChange,
  onSubmit,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSubmit: (form: CaForm) => Promise<boolean>;
}) {
  const [form, setForm] = useState<CaForm>(CA_FORM_DEFAULTS);
  const [running, setRunning] = useState(false);
  const set = (changes: Partial<CaForm>) => setForm((f) => ({ ...f, ...changes }));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running || !caFormReady(form)) return;
    setRunning(true);
    try {
      if (await onSubmit(form)) onOpenChange(false);
    } finally {
      setRunning(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !running && onOpenChange(next)}
      title="初始化证书颁发机构 (CA)"
      description="配置 CA 信息，该 CA 将用于签发所有本地开发证书"
      className="max-w-lg"
    >
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
        {TEXT_FIELDS.map(({ key, label, placeholder, required }) => (
          <FormField key={key} label={label}>
            <Input
              required={required}
              placeholder={placeholder}
              value={form[key]}
              onChange={(e) => set({ [key]: e.target.value })}
            />
          </FormField>
        ))}
        <div className="grid grid-cols-2 gap-3">
          <FormField label="国家代码 (C) *">
            <Input
              required
              maxLength={2}
              placeholder="例如: CN"
              value={form.country}
              onChange={(e) => set({ country: countryInput(e.target.value) })}
            />
          </FormField>
          <FormField label="有效期 (天) *">
            <Input
              required
              type="number"
              min={365}
              max={7300}
              value={numberText(form.validityDays)}
              onChange={(e) => set({ validityDays: numberOf(e.target.value) })}
            />
          </FormField>
          <FormField label="省/州 (ST) *">
            <Input
              required
              placeholder="例如: Beijing"
              value={form.state}
              onChange={(e) => set({ state: e.target.value })}
            />
          </FormField>
          <FormField label="城市 (L) *">
            <Input
              required
              placeholder="例如: Beijing"
              value={form.locality}
              onChange={(e) => set({ locality: e.target.value })}
            />
          </FormField>
        </div>
        <div className="flex justify-end gap-2 pt-1">
          <Button variant="outline" disabled={running} onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button type="submit" disabled={running}>
            {running ? "初始化中..." : "初始化 CA"}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
