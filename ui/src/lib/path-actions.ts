// The copy and open buttons beside a path on the service pages.
import { copyText } from "./clipboard";
import { openFolderInFinder } from "./commands/system";
import { pageConsole } from "./page-console";
import { toast } from "./toast";

/** Writes a path or command to the clipboard and says so. */
export function copyAndTell(text: string, told: string): void {
  copyText(text).then(
    () => toast.success(told),
    (error: unknown) => pageConsole.error("复制失败:", error),
  );
}

/** Opens a path in the file manager without waiting for the reply. */
export function openPath(path: string, consoleText: string, failText: string): void {
  openFolderInFinder(path).catch((error: unknown) => {
    pageConsole.error(consoleText, error);
    toast.error(failText);
  });
}
