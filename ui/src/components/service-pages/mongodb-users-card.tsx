// "用户管理" of the MongoDB page: the administrator named by the record, then every other user
// with the roles it holds.
import { Key, Plus, Settings, Trash2 } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import type { MongodbUser } from "@/types/services";
import { CardNotice } from "./card-notice";

function AdminEntry({ name }: { name: string }) {
  return (
    <li className="rounded-md border border-divider p-3" data-testid="mongodb-admin">
      <div className="flex items-center gap-2 text-sm">
        <Key className="h-4 w-4 shrink-0 text-warning" />
        <span className="min-w-0 truncate font-medium">{name}</span>
        <Badge tone="primary">超级管理员</Badge>
      </div>
      {/* The password stays in the back end's keychain item; the page never holds it. */}
      <div className="mt-2 flex items-center gap-2 text-xs">
        <span className="text-muted">密码:</span>
        <span className="text-muted">已保存在系统密钥环中</span>
      </div>
    </li>
  );
}

function UserEntry({ user, onEdit, onDelete }: { user: MongodbUser; onEdit: () => void; onDelete: () => void }) {
  return (
    <li className="rounded-md border border-divider p-3" data-testid="mongodb-user">
      <div className="flex items-center gap-2 text-sm">
        <Key className="h-4 w-4 shrink-0 text-muted" />
        <span className="min-w-0 flex-1 truncate font-medium">{user.user}</span>
        <Button variant="outline" size="sm" className="h-7" onClick={onEdit}>
          <Settings className="h-3.5 w-3.5" /> 编辑权限
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="h-7 w-7 text-danger hover:bg-danger/10"
          title={`删除用户 ${user.user}`}
          aria-label={`删除用户 ${user.user}`}
          onClick={onDelete}
        >
          <Trash2 className="h-3.5 w-3.5" />
        </Button>
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-1.5 text-xs">
        <span className="text-muted">数据库权限:</span>
        {(user.roles ?? []).map((r) => (
          <Badge key={`${r.db}/${r.role}`}>{`${r.db}: ${r.role}`}</Badge>
        ))}
      </div>
    </li>
  );
}

export function MongodbUsersCard({
  active,
  ready,
  adminName,
  users,
  onCreate,
  onEdit,
  onDelete,
}: {
  active: boolean;
  /** Active, initialised and running. */
  ready: boolean;
  adminName: string;
  users: MongodbUser[];
  onCreate: () => void;
  onEdit: (user: MongodbUser) => void;
  onDelete: (username: string) => void;
}) {
  const others = users.filter((u) => u.user !== adminName);
  return (
    <PageCard>
      <PageCardHeader
        icon={<Key className="h-4 w-4" />}
        title="用户管理"
        {...(active ? {} : { description: "服务未激活，用户管理功能已禁用" })}
        action={
          ready && (
            <Button size="sm" onClick={onCreate}>
              <Plus className="h-4 w-4" /> 创建用户
            </Button>
          )
        }
      />
      <PageCardBody>
        {ready ? (
          <ul className="flex flex-col gap-2" aria-label="用户列表">
            {adminName !== "" && <AdminEntry name={adminName} />}
            {others.map((user) => (
              <UserEntry key={`${user.db}.${user.user}`} user={user} onEdit={() => onEdit(user)} onDelete={() => onDelete(user.user)} />
            ))}
          </ul>
        ) : (
          <CardNotice title="服务未运行，无法管理用户" hint="请先启动 MongoDB 服务" />
        )}
      </PageCardBody>
    </PageCard>
  );
}
