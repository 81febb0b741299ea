// The form that issues a certificate for a local development domain.
import { Plus, X } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { addSubjectAltName, ISSUE_FORM_DEFAULTS, type IssueForm, issueFormReady } from "@/lib/ssl-page";
import { FormDialog } from "./form-dialog";
import { FormField, numberOf, numberText } from "./form-field";

export function CertificateIssueDialog({
  open,
  onOpenChange,
  onSubmit,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSubmit: (form: IssueForm) => Promise<boolean>;
}) {
  const [form, setForm] = useState<IssueForm>(ISSUE_FORM_DEFAULTS);
  const set = (changes: Partial<IssueForm>) => setForm((f) => ({ ...f, ...changes }));
  const addName = () => setForm(addSubjectAltName);
  // An issued certificate empties the form for the next one.
  const issue = async () => {
    const issued = await onSubmit(form);
    if (issued) setForm(ISSUE_FORM_DEFAULTS);
    return issued;
  };

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="签发新证书"
      description="为本地开发域名签发 SSL/TLS 证书"
      submitLabel="签发证书"
      runningLabel="签发中..."
      ready={issueFormReady(form)}
      onSubmit={issue}
    >
      <FormField label="域名 *" hint="常用开发域名: localhost, 127.0.0.1, *.local">
        <Input
          required
          placeholder="例如: localhost 或 myapp.local"
          value={form.domain}
          onChange={(e) => set({ domain: e.target.value })}
        />
      </FormField>
      <FormField label="有效期 (天) *" hint="建议 365 天（浏览器限制最长 825 天）">
        <Input
          required
          type="number"
          min={1}
          max={825}
          value={numberText(form.validityDays)}
          onChange={(e) => set({ validityDays: numberOf(e.target.value) })}
        />
      </FormField>
      <FormField
        label="主题备用名称 (SAN)"
        hint="可选，用于支持多个域名的证书"
        after={
          form.subjectAltNames.length > 0 && (
            <div className="flex flex-wrap gap-1.5">
              {form.subjectAltNames.map((name) => (
                <span key={name} className="inline-flex items-center gap-1 rounded-full bg-content3 px-2 py-0.5 text-xs">
                  {name}
                  <button
                    type="button"
                    aria-label={`移除 ${name}`}
                    onClick={() => set({ subjectAltNames: form.subjectAltNames.filter((n) => n !== name) })}
                  >
                    <X className="h-3 w-3" />
                  </button>
                </span>
              ))}
            </div>
          )
        }
      >
        <div className="flex gap-2">
          <Input
            className="font-normal"
            placeholder="例如: api.myapp.local"
            value={form.sanInput}
            onChange={(e) => set({ sanInput: e.target.value })}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
              e.preventDefault();
              addName();
            }}
          />
          <Button variant="outline" size="icon" className="h-9 w-9 shrink-0" aria-label="添加 SAN" onClick={addName}>
            <Plus className="h-4 w-4" />
          </Button>
        </div>
      </FormField>
    </FormDialog>
  );
}
