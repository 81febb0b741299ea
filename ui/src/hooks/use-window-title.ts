import { useEffect } from "react";
import { hostWindow } from "@/lib/bridge";

export function useWindowTitle(title: string): void {
  useEffect(() => {
    document.title = title;
    hostWindow.setTitle(title).catch((error: unknown) => console.error("设置窗口标题失败:", error));
  }, [title]);
}
