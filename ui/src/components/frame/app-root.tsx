// The page's root: the frame (once start-up has finished), the loading overlay and the
// notification area, in this order of layers.
import { TitleTooltips } from "@/components/ui/title-tooltips";
import { Toaster } from "@/components/ui/toaster";
import { useBackendLog } from "@/hooks/use-backend-log";
import { useStartup } from "@/hooks/use-startup";
import { useThemeSync } from "@/hooks/use-theme-sync";
import { useWindowTitle } from "@/hooks/use-window-title";
import { WINDOW_TITLE } from "@/lib/app-info";
import { useUiStore } from "@/stores/ui-store";
import { AppFrame } from "./app-frame";
import { LoadingOverlay } from "./loading-overlay";
import { StartupFailure } from "./startup-failure";

export function AppRoot() {
  useWindowTitle(WINDOW_TITLE);
  useBackendLog();
  useThemeSync();
  useStartup();
  const isAppLoading = useUiStore((s) => s.isAppLoading);
  const isQuomaInited = useUiStore((s) => s.isQuomaInited);
  return (
    <>
      {isQuomaInited ? <AppFrame /> : !isAppLoading && <StartupFailure />}
      {isAppLoading && <LoadingOverlay />}
      <Toaster />
      <TitleTooltips />
    </>
  );
}
