// The form that creates the certificate authority.
import { useState } from "react";
import { Input } from "@/components/ui/input";
import { CA_FORM_DEFAULTS, type CaForm, caFormReady, countryInput } from "@/lib/ssl-page";
import { FormDialog } from "./form-dialog";
import { FormField, numberOf, numberText } from "./form-field";

type TextKey = Exclude<keyof CaForm, "validityDays" | "country">;
type TextField = { key: TextKey; label: string; placeholder: string; required: boolean };

const NAME_FIELDS: TextField[] = [
  { key: "commonName", label: "通用名称 (CN) *", placeholder: "例如: My Local CA", required: true },
  { key: "organization", label: "组织名称 (O) *", placeholder: "例如: My Company", required: true },
  { key: "organizationalUnit", label: "组织单位 (OU)", placeholder: "例如: Development", required: false },
];
const PLACE_FIELDS: TextField[] = [
  { key: "state", label: "省/州 (ST) *", placeholder: "例如: Beijing", required: true },
  { key: "locality", label: "城市 (L) *", placeholder: "例如: Beijing", required: true },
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
  const set = (changes: Partial<CaForm>) => setForm((f) => ({ ...f, ...changes }));
  const textField = ({ key, label, placeholder, required }: TextField) => (
    <FormField key={key} label={label}>
      <Input
        required={required}
        placeholder={placeholder}
        value={form[key]}
        onChange={(e) => set({ [key]: e.target.value })}
      />
    </FormField>
  );

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="初始化证书颁发机构 (CA)"
      description="配置 CA 信息，该 CA 将用于签发所有本地开发证书"
      submitLabel="初始化 CA"
      runningLabel="初始化中..."
      ready={caFormReady(form)}
      onSubmit={() => onSubmit(form)}
    >
      {NAME_FIELDS.map(textField)}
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
        {PLACE_FIELDS.map(textField)}
      </div>
    </FormDialog>
  );
}
