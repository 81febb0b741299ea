// Each hosts change carries the administrator password inside its argument object, so that the
// diagnostics records mask it by key.
import type { HostEntry } from "@/types/web";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetHosts = withCommandLog("获取 hosts 列表", () => invokeCommand("get_hosts"));
export const ipcAddHost = withCommandLog(
  "添加 host 条目",
  (args: { entry: HostEntry; password: string }) => invokeCommand("add_host", args),
);
export const ipcUpdateHost = withCommandLog(
  "更新 host 条目",
  (args: { oldEntry: HostEntry; newEntry: HostEntry; password: string }) =>
    invokeCommand("update_host", args),
);
export const ipcDeleteHost = withCommandLog(
  "删除 host 条目",
  (args: { ip: string; hostname: string; password: string }) => invokeCommand("delete_host", args),
);
export const ipcToggleHost = withCommandLog(
  "切换 host 启用状态",
  (args: { ip: string; hostname: string; password: string }) => invokeCommand("toggle_host", args),
);
export const ipcClearHosts = withCommandLog("清空所有 hosts", (args: { password: string }) =>
  invokeCommand("clear_hosts", args),
);
