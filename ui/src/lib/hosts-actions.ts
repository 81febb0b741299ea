// The hosts page's commands; each writes its reply to the developer console and returns it.
import {
  ipcAddHost,
  ipcClearHosts,
  ipcDeleteHost,
  ipcGetHosts,
  ipcToggleHost,
  ipcUpdateHost,
} from "./commands/hosts";
import { replyLogger } from "./page-console";
import type { HostEntry } from "@/types/web";

const logged = replyLogger((name) => `[hooks/host] ${name} IPC 响应:`);

export const hostsActions = {
  getHosts: logged("getHosts", () => ipcGetHosts()),
  addHost: logged("addHost", (entry: HostEntry, password: string) => ipcAddHost({ entry, password })),
  updateHost: logged("updateHost", (oldEntry: HostEntry, newEntry: HostEntry, password: string) =>
    ipcUpdateHost({ oldEntry, newEntry, password }),
  ),
  deleteHost: logged("deleteHost", (ip: string, hostname: string, password: string) =>
    ipcDeleteHost({ ip, hostname, password }),
  ),
  toggleHost: logged("toggleHost", (ip: string, hostname: string, password: string) =>
    ipcToggleHost({ ip, hostname, password }),
  ),
  clearHosts: logged("clearHosts", (password: string) => ipcClearHosts({ password })),
};
