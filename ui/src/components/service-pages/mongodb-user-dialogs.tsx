// The MongoDB page's user dialogs: create, edit roles, and the delete confirmation.
import { Database } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import type { UserDialog, UserForm } from "@/hooks/use-mongodb-users";
import { setGrant, type MongodbRoleName } from "@/lib/mongodb-page";
import { FormField } from "./form-field";

const ROLE_CHOICES: { role: MongodbRoleName; label: string }[] = [
  { role: "read", label: "只读" },
  { role: "readWrite", label: "读写" },
];

function RoleChoice({ databases, form, onChange }: { databases: string[]; form: UserForm; onChange: (form: UserForm) => void }) {
  return (
    <div className="flex flex-col gap-2">
      <div>
        <div className="text-sm font-medium">数据库权限设置</div>
        <div className="text-xs text-muted">为每个数据库单独设置访问权限</div>
      </div>
      <ul className="flex max-h-56 flex-col gap-1 overflow-y-auto rounded-md border border-divider p-2">
        {databases.map((db) => {
          const current = form.grants.find((g) => g.db === db)?.role;
          return (
            <li key={db} className="flex items-center gap-2 text-sm">
              <Database className="h-4 w-4 shrink-0 text-success" />
              <span className="min-w-0 flex-1 truncate font-mono">{db}</span>
              {ROLE_CHOICES.map(({ role, label }) => (
                <label key={role} className="flex items-center gap-1 text-xs">
                  <input
                    type="checkbox"
                    aria-label={`${db} ${label}`}
                    checked={current === role}
                    onChange={(e) =>
                      onChange({ ...form, grants: setGrant(form.grants, db, e.target.checked ? role : undefined) })
                    }
                  />
                  {label}
                </label>
              ))}
            </li>
          );
        })}
        {databases.length === 0 && <li className="py-2 text-center text-xs text-muted">暂无数据库</li>}
      </ul>
    </div>
  );
}

export function MongodbUserDialog({
  dialog,
  editedUser,
  form,
  databases,
  sending,
  onChange,
  onClose,
  onSubmit,
}: {
  dialog: UserDialog;
  editedUser: string;
  form: UserForm;
  databases: string[];
  sending: boolean;
  onChange: (form: UserForm) => void;
  onClose: () => void;
  onSubmit: () => void;
}) {
  const editing = dialog === "edit";
  return (
    <Dialog
      open={dialog !== undefined}
      onOpenChange={(open) => !open && onClose()}
      title={editing ? "编辑用户权限" : "创建 MongoDB 用户"}
      description={editing ? `修改用户 "${editedUser}" 的数据库访问权限` : "创建一个新的 MongoDB 用户，并为其分配数据库访问权限"}
      className="max-w-lg"
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            取消
          </Button>
          <Button disabled={sending} onClick={onSubmit}>
            {editing ? "保存更改" : "创建用户"}
          </Button>
        </>
      }
    >
      {!editing && (
        <div className="flex flex-col gap-3">
          <FormField label="用户名">
            <Input placeholder="输入用户名" value={form.username} onChange={(e) => onChange({ ...form, username: e.target.value })} />
          </FormField>
          <FormField label="密码">
            <Input
              type="password"
              placeholder="输入密码"
              value={form.password}
              onChange={(e) => onChange({ ...form, password: e.target.value })}
            />
          </FormField>
        </div>
      )}
      <RoleChoice databases={databases} form={form} onChange={onChange} />
    </Dialog>
  );
}

export function DeleteUserDialog({
  username,
  sending,
  onCancel,
  onConfirm,
}: {
  username: string | undefined;
  sending: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog
      open={username !== undefined}
      onOpenChange={(open) => !open && onCancel()}
      title="删除用户"
      description={`确定要删除用户 "${username ?? ""}" 吗？此操作不可撤销。`}
      footer={
        <>
          <Button variant="outline" onClick={onCancel}>
            取消
          </Button>
          <Button className="bg-danger hover:bg-danger/90" disabled={sending} onClick={onConfirm}>
            删除
          </Button>
        </>
      }
    />
  );
}
