// The page's first file. The first view, the loading overlay, is in the document itself, so
// WebKit draws it once the document has loaded instead of after compiling React's file
// (~240 KB); that file is fetched at once and takes the overlay over in main.tsx. The window
// is named once the first view is on screen.
import { WINDOW_TITLE } from "@/lib/app-info";
import { hostWindow } from "@/lib/bridge";
import { loadAppSettings } from "@/lib/settings-storage";
import { applyTheme } from "@/lib/theme";
import "./index.css";

// Before that first frame, or a dark page would open light.
applyTheme(loadAppSettings().theme);
import("./main").catch((error: unknown) => console.error("加载页面失败:", error));

const nameWindow = () =>
  requestAnimationFrame(() =>
    setTimeout(() => {
      hostWindow.setTitle(WINDOW_TITLE).catch((error: unknown) => console.error("设置窗口标题失败:", error));
    }, 0),
  );
if (document.readyState === "complete") nameWindow();
else window.addEventListener("load", nameWindow, { once: true });
