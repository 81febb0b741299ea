// The MongoDB page's user dialogs: create a user, edit a user's roles, delete a user after a
// confirmation drawn in the page. A new user's password lives only in this form.
import { useRef, useState } from "react";
import { errorText } from "@/lib/command-log";
import { mongodbActions } from "@/lib/mongodb-actions";
import { grantLists, grantsOfUser, type Grants } from "@/lib/mongodb-page";
import { toast } from "@/lib/toast";
import type { ServiceData } from "@/types/records";
import type { CommandResponse } from "@/types/replies";
import type { MongodbUser } from "@/types/services";

export interface UserForm {
  username: string;
  password: string;
  grants: Grants;
}

const EMPTY_FORM: UserForm = { username: "", password: "", grants: [] };
export type UserDialog = "create" | "edit" | undefined;

/** Sends one change and says how it ended; true on success. */
async function change(send: () => Promise<CommandResponse>, ok: string, fail: string): Promise<boolean> {
  try {
    const reply = await send();
    if (reply.success) {
      toast.success(ok);
      return true;
    }
    toast.error(`${fail}: ${reply.message}`);
  } catch (error) {
    toast.error(`${fail}: ${errorText(error)}`);
  }
  return false;
}

export function useMongodbUsers(serviceData: ServiceData, environmentId: string, reloadUsers: () => unknown) {
  const [form, setForm] = useState<UserForm>(EMPTY_FORM);
  const [dialog, setDialog] = useState<UserDialog>();
  const [editedUser, setEditedUser] = useState("");
  const [deleting, setDeleting] = useState<string | undefined>();
  const [sending, setSending] = useState(false);
  const record = useRef(serviceData);
  record.current = serviceData;

  const close = () => {
    setDialog(undefined);
    setForm(EMPTY_FORM);
  };

  const run = async (send: () => Promise<CommandResponse>, ok: string, fail: string) => {
    setSending(true);
    try {
      if (await change(send, ok, fail)) {
        close();
        void reloadUsers();
      }
    } finally {
      setSending(false);
    }
  };

  const create = async () => {
    if (form.username === "" || form.password === "") return void toast.error("请输入用户名和密码");
    if (form.grants.length === 0) return void toast.error("请至少为一个数据库设置权限");
    const user = { username: form.username, password: form.password, ...grantLists(form.grants) };
    await run(() => mongodbActions.createMongoDBUser(environmentId, record.current, user), "用户创建成功", "创建用户失败");
  };

  const saveRoles = async () => {
    if (form.grants.length === 0) return void toast.error("请至少为一个数据库设置权限");
    const user = { username: editedUser, ...grantLists(form.grants) };
    await run(() => mongodbActions.updateMongoDBUserRoles(environmentId, record.current, user), "用户权限更新成功", "更新用户权限失败");
  };

  const confirmDelete = async () => {
    const username = deleting;
    if (username === undefined) return;
    setSending(true);
    try {
      const done = await change(
        () => mongodbActions.deleteMongoDBUser(environmentId, record.current, username),
        "用户删除成功",
        "删除用户失败",
      );
      setDeleting(undefined);
      if (done) void reloadUsers();
    } finally {
      setSending(false);
    }
  };

  return {
    form,
    setForm,
    dialog,
    editedUser,
    deleting,
    sending,
    openCreate: () => {
      setForm(EMPTY_FORM);
      setDialog("create");
    },
    openEdit: (user: MongodbUser) => {
      setEditedUser(user.user);
      setForm({ username: user.user, password: "", grants: grantsOfUser(user) });
      setDialog("edit");
    },
    close,
    submit: () => void (dialog === "edit" ? saveRoles() : create()),
    askDelete: (username: string) => setDeleting(username),
    cancelDelete: () => setDeleting(undefined),
    confirmDelete: () => void confirmDelete(),
  };
}
