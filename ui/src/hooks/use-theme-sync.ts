import { useEffect } from "react";
import { applyTheme } from "@/lib/theme";
import { useSettingsStore } from "@/stores/settings-store";

/** The operating system's scheme may change while the page is hidden: apply it again on return. */
export function useThemeSync(): void {
  useEffect(() => {
    const reapply = () => applyTheme(useSettingsStore.getState().appSettings?.theme);
    const onVisibility = () => {
      if (document.visibilityState === "visible") reapply();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", reapply);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", reapply);
    };
  }, []);
}
