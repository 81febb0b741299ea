// The hosts page's rules: the form check, the entry it sends, the held administrator password
// and how one change ends.
import type { HostEntry } from "@/types/web";
import type { LooseResponse } from "@/types/replies";
import { errorText } from "./command-log";
import { pageConsole } from "./page-console";
import { toast } from "./toast";

export interface HostForm {
  ip: string;
  hostname: string;
  comment: string;
  enabled: boolean;
}

export const EMPTY_HOST_FORM: HostForm = { ip: "", hostname: "", comment: "", enabled: true };

export function formOfEntry(entry: HostEntry): HostForm {
  return { ip: entry.ip, hostname: entry.hostname, comment: entry.comment ?? "", enabled: entry.enabled };
}

const IPV4_SHAPE = /^\d{1,3}(\.\d{1,3}){3}$/;
// The back end's own rules for a host name and a comment: checked here too, so that a form it
// would refuse is refused before the administrator password is asked for.
const HOST_LABEL = /^(?!-)[A-Za-z0-9_-]{1,63}(?<!-)$/;
const BLOCK_MARKERS = [
  "# BEGIN Quoma Managed Hosts Block",
  "# END Quoma Managed Hosts Block",
  "# WARNING: This block is automatically managed by Quoma. Do not edit manually!",
];
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function isIpv4(ip: string): boolean {
  return IPV4_SHAPE.test(ip) && ip.split(".").every((part) => Number(part) <= 255);
}

function isHostName(name: string): boolean {
  return name.length <= 253 && name.split(".").every((label) => HOST_LABEL.test(label));
}

/** The toast that refuses the form, or nothing when it may be sent. */
export function hostFormProblem(form: HostForm): string | undefined {
  const ip = form.ip.trim();
  const hostname = form.hostname.trim();
  if (ip === "" || hostname === "") return "IP 地址和主机名不能为空";
  if (!isIpv4(ip)) return "请输入有效的 IP 地址";
  if (!isHostName(hostname)) return `无效的主机名: ${hostname}`;
  const comment = form.comment.trim();
  if (CONTROL.test(comment) || BLOCK_MARKERS.some((m) => comment.includes(m))) {
    return "备注不能包含控制字符或 Quoma 管理块标记";
  }
  return undefined;
}

/** The entry sent for the form: a new entry's id is made of the fields as typed. */
export function buildHostEntry(form: HostForm, editing: HostEntry | undefined): HostEntry {
  const entry: HostEntry = {
    id: editing ? editing.id : `${form.ip}_${form.hostname}`,
    ip: form.ip.trim(),
    hostname: form.hostname.trim(),
    enabled: form.enabled,
  };
  const comment = form.comment.trim();
  if (comment !== "") entry.comment = comment;
  return entry;
}

// The administrator password lives in this module only: it outlives leaving the page, never
// enters a store that is persisted, and ends with the process.
let heldPassword: string | undefined;

export function heldHostsPassword(): string | undefined {
  return heldPassword;
}

export function forgetHostsPasswordForTests(): void {
  heldPassword = undefined;
}

export type HostChangeKind = "add" | "update" | "delete" | "toggle" | "clear";

interface ChangeTexts {
  ok: string;
  prefix: string;
  console: string;
  fail: string;
}

export const HOST_CHANGE_TEXTS: Record<HostChangeKind, ChangeTexts> = {
  add: { ok: "Host 添加成功", prefix: "添加失败: ", console: "保存 host 失败:", fail: "保存 host 失败" },
  update: { ok: "Host 更新成功", prefix: "更新失败: ", console: "保存 host 失败:", fail: "保存 host 失败" },
  delete: { ok: "Host 删除成功", prefix: "删除失败: ", console: "删除 host 失败:", fail: "删除 host 失败" },
  toggle: {
    ok: "Host 状态切换成功",
    prefix: "切换状态失败: ",
    console: "切换 host 状态失败:",
    fail: "切换 host 状态失败",
  },
  clear: { ok: "所有 Hosts 已清空", prefix: "清空失败: ", console: "清空 hosts 失败:", fail: "清空 hosts 失败" },
};

export const PASSWORD_REJECTED = "密码错误，请重新输入";

/** A change of the hosts block waiting for (or run with) the administrator password. */
export interface HostChange {
  kind: HostChangeKind;
  send: (password: string) => Promise<LooseResponse>;
  /** What the page does after a success, besides the toast. */
  done: () => void;
}

export type HostChangeOutcome = "done" | "failed" | "rejected";

const isRejection = (text: string | undefined) => (text ?? "").includes("密码错误");

/**
 * Runs a change with a password and shows how it ended. Unless sudo refused the password, the
 * password is held for the later changes of this run; a refusal drops the held one.
 */
export async function runHostChange(change: HostChange, password: string): Promise<HostChangeOutcome> {
  const texts = HOST_CHANGE_TEXTS[change.kind];
  let outcome: HostChangeOutcome;
  try {
    const reply = await change.send(password);
    if (reply.success) {
      toast.success(texts.ok);
      change.done();
      outcome = "done";
    } else if (isRejection(reply.message)) {
      outcome = "rejected";
    } else {
      toast.error(`${texts.prefix}${reply.message || "未知错误"}`);
      outcome = "failed";
    }
  } catch (error) {
    if (isRejection(errorText(error))) {
      outcome = "rejected";
    } else {
      pageConsole.error(texts.console, error);
      toast.error(texts.fail);
      outcome = "failed";
    }
  }
  if (outcome === "rejected") {
    heldPassword = undefined;
    toast.error(PASSWORD_REJECTED);
  } else {
    heldPassword = password;
  }
  return outcome;
}
