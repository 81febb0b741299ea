// The hosts page's three dialogs: the entry form, the clear confirmation and the password.
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import type { HostForm } from "@/lib/hosts-page";
import { FormField } from "./form-field";

// Addresses and names are shown in a fixed-width face.
const HOST_FIELDS: { key: "ip" | "hostname" | "comment"; label: string; placeholder: string; mono: boolean }[] = [
  { key: "ip", label: "IP 地址 *", placeholder: "例如: 127.0.0.1", mono: true },
  { key: "hostname", label: "主机名 *", placeholder: "例如: myapp.local", mono: true },
  { key: "comment", label: "备注（可选）", placeholder: "添加说明信息", mono: false },
];

export function HostEntryDialog({
  open,
  editing,
  form,
  onChange,
  busy,
  onCancel,
  onSave,
}: {
  open: boolean;
  editing: boolean;
  form: HostForm;
  onChange: (form: HostForm) => void;
  busy: boolean;
  onCancel: () => void;
  onSave: () => void;
}) {
  const set = (changes: Partial<HostForm>) => onChange({ ...form, ...changes });
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onCancel()}
      title={editing ? "编辑 Host" : "添加 Host"}
      description="配置域名到 IP 地址的映射关系"
      footer={
        <>
          <Button variant="outline" onClick={onCancel}>
            取消
          </Button>
          <Button disabled={busy} onClick={onSave}>
            {busy ? "保存中..." : "保存"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {HOST_FIELDS.map(({ key, label, placeholder, mono }) => (
          <FormField key={key} label={label}>
            <Input
              className={mono ? "font-mono" : undefined}
              placeholder={placeholder}
              value={form[key]}
              onChange={(e) => set({ [key]: e.target.value })}
            />
          </FormField>
        ))}
        <div className="flex items-center justify-between text-sm font-medium">
          启用此 Host
          <Switch checked={form.enabled} onCheckedChange={(enabled) => set({ enabled })} label="启用此 Host" />
        </div>
      </div>
    </Dialog>
  );
}

export function ClearHostsDialog({
  open,
  busy,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onCancel()}
      title="确认清空所有 Hosts？"
      description="此操作将删除所有由 Quoma 管理的 host 条目，系统原有的 hosts 不会受到影响。 此操作不可撤销。"
      footer={
        <>
          <Button variant="outline" onClick={onCancel}>
            取消
          </Button>
          <Button className="bg-danger hover:bg-danger/90" disabled={busy} onClick={onConfirm}>
            {busy ? "清空中..." : "确认清空"}
          </Button>
        </>
      }
    />
  );
}

export interface PasswordGateView {
  open: boolean;
  text: string;
  setText: (text: string) => void;
  confirm: (viaEnter: boolean) => void;
  cancel: () => void;
}

export function HostsPasswordDialog({ gate }: { gate: PasswordGateView }) {
  return (
    <Dialog
      open={gate.open}
      onOpenChange={(next) => !next && gate.cancel()}
      title="需要管理员权限"
      description="修改系统 hosts 文件需要管理员权限，请输入您的密码。密码会在本次会话中保存，直到关闭应用。"
      footer={
        <>
          <Button variant="outline" onClick={gate.cancel}>
            取消
          </Button>
          <Button onClick={() => gate.confirm(false)}>确认</Button>
        </>
      }
    >
      <FormField label="密码 *">
        <Input
          type="password"
          autoFocus
          placeholder="输入您的系统密码"
          value={gate.text}
          onChange={(e) => gate.setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) gate.confirm(true);
          }}
        />
      </FormField>
    </Dialog>
  );
}
