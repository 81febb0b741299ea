// The page's root: the frame (once start-up has finished), the loading overlay and the
// notification area, in this order of layers. The first view is the overlay alone; the
// frame's code (lists with drag and drop, panels, menus, the notification area) is fetched
// while the start-up waits for the back end, and the overlay stays until both are done.
import { TitleTooltips } from "@/components/ui/title-tooltips";
import { useBackendLog } from "@/hooks/use-backend-log";
import { usePartReady } from "@/hooks/use-part-ready";
import { useStartup } from "@/hooks/use-startup";
import { useThemeSync } from "@/hooks/use-theme-sync";
import { useWindowTitle } from "@/hooks/use-window-title";
import { WINDOW_TITLE } from "@/lib/app-info";
import { lazyPart } from "@/lib/lazy-part";
import { useUiStore } from "@/stores/ui-store";
import { LoadingOverlay } from "./loading-overlay";
import { StartupFailure } from "./startup-failure";

const AppFrame = lazyPart(() => import("./app-frame").then((m) => m.AppFrame));
// Notifications said before its code arrives wait for it (lib/toast).
const Toaster = lazyPart(() => import("./app-frame").then((m) => m.Toaster));

export function AppRoot() {
  useWindowTitle(WINDOW_TITLE);
  const frameReady = usePartReady(AppFrame);
  const toasterReady = usePartReady(Toaster);
  useBackendLog();
  useThemeSync();
  useStartup();
  const isAppLoading = useUiStore((s) => s.isAppLoading);
  const isQuomaInited = useUiStore((s) => s.isQuomaInited);
  return (
    <>
      {isQuomaInited ? frameReady && <AppFrame.Component /> : !isAppLoading && <StartupFailure />}
      {(isAppLoading || (isQuomaInited && !frameReady)) && <LoadingOverlay />}
      {toasterReady && <Toaster.Component />}
      <TitleTooltips />
    </>
  );
}
