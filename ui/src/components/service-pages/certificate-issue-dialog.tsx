// The form that issues a certificate for a local development domain.
import { Plus, X } from "lucide-react";
import { type FormEvent, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { addSubjectAltName, ISSUE_FORM_DEFAULTS, type IssueForm, issueFormReady } from "@/lib/ssl-page";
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
  const [running, setRunning] = useState(false);
  const set = (changes: Partial<IssueForm>) => setForm((f) => ({ ...f, ...changes }));
  const addName = () => setForm(addSubjectAltName);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running || !issueFormReady(form)) return;
    setRunning(true);
    try {
      if (await onSubmit(form)) {
        setForm(ISSUE_FORM_DEFAULTS);
        onOpenChange(false);
      }
    } finally {
      setRunning(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !running && onOpenChange(next)}
      title="签发新证书"
      description="为本地开发域名签发 SSL/TLS 证书"
      className="max-w-lg"
    >
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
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
        <div className="flex justify-end gap-2 pt-1">
          <Button variant="outline" disabled={running} onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button type="submit" disabled={running}>
            {running ? "签发中..." : "签发证书"}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
