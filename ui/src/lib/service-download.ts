// Starting a download from the page: every path that starts one says its refusal alike.
import type { InstallableServiceType } from "@/types/records";
import { ipcDownloadService } from "./commands/services";
import { toast } from "./toast";

/**
 * Starts the download of a version. Its reply comes once the download has ended: a refusal
 * (no digest for the archive, every address failed, a root the server cannot use) is said
 * as "开始下载失败: {message}", and `started`, when given, on success.
 */
export async function startServiceDownload(
  type: InstallableServiceType,
  version: string,
  started?: string,
): Promise<void> {
  const reply = await ipcDownloadService(type, version);
  if (reply.success) {
    if (started !== undefined) toast.success(started);
    return;
  }
  toast.error(`开始下载失败: ${reply.message || "未知错误"}`);
}
