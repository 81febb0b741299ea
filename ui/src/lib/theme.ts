// Applies the theme as a "light" or "dark" class on the root element, and to the window's
// native parts (the lists of drop-downs, context menus), which the page's styles cannot reach.
import type { ThemeSetting } from "@/types/app-settings";
import { hostWindow } from "./bridge";

const DARK_QUERY = "(prefers-color-scheme: dark)";
let stopFollowingSystem: (() => void) | undefined;

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

function setRootClass(theme: "light" | "dark"): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(theme);
}

export function applyTheme(theme: ThemeSetting | undefined): void {
  stopFollowingSystem?.();
  stopFollowingSystem = undefined;
  document.documentElement.classList.remove("light", "dark");
  const wanted = theme ?? "system";
  hostWindow.setColorScheme(wanted).catch(() => {});
  if (wanted !== "system") {
    setRootClass(wanted);
    return;
  }
  setRootClass(systemPrefersDark() ? "dark" : "light");
  if (typeof window.matchMedia !== "function") return;
  const query = window.matchMedia(DARK_QUERY);
  const onChange = (event: MediaQueryListEvent) => {
    const next = event.matches ? "dark" : "light";
    setRootClass(next);
    console.log("系统主题已自动切换到:", next);
  };
  query.addEventListener("change", onChange);
  stopFollowingSystem = () => query.removeEventListener("change", onChange);
}
