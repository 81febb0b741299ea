// The left panel: heading, search, the environment list, the action bar and the dialogs it opens.
import { Boxes, GitFork, PanelLeftClose, Plus, Search, X } from "lucide-react";
import { Suspense, useState } from "react";
import { Input } from "@/components/ui/input";
import { useOnceTrue } from "@/hooks/use-once-true";
import { ACTION_LABELS } from "@/lib/action-labels";
import { withActionLog } from "@/lib/command-log";
import { lazyPart } from "@/lib/lazy-part";
import { filterEnvironments } from "@/lib/environment-panel-actions";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import type { PageEnvironment } from "@/types/records";
import { ActionBar } from "./action-bar";
import { EnvironmentDialog } from "./environment-dialog";
import { EnvironmentList } from "./environment-list";

const backToHome = withActionLog(ACTION_LABELS.backToHome, () =>
  useEnvironmentStore.getState().selectEnvironment(""),
);
// Fetched when first opened, then kept so that it closes as it opened.
const SettingsDialog = lazyPart(() =>
  import("@/components/frame/on-demand").then((m) => m.SettingsDialog),
).Component;

const ignore = (promise: Promise<unknown>) => void promise.catch(() => {});

export function EnvironmentPanel() {
  const environments = useEnvironmentStore((s) => s.environments);
  const setLeftPanelOpen = useUiStore((s) => s.setLeftPanelOpen);
  const [search, setSearch] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<PageEnvironment | undefined>(undefined);
  const [isSettingDialogOpen, setIsSettingDialogOpen] = useState(false);

  const openDialog = withActionLog(ACTION_LABELS.openEnvironmentDialog, (env?: PageEnvironment) => {
    setEditing(env);
    setDialogOpen(true);
  });
  const openSettings = withActionLog(ACTION_LABELS.openSettingsDialog, () =>
    setIsSettingDialogOpen(true),
  );
  const settingsDrawn = useOnceTrue(isSettingDialogOpen);
  const rows = filterEnvironments(environments, search);

  return (
    <div className="flex h-full flex-col bg-content2" data-testid="environment-panel">
      <div
        role="button"
        tabIndex={-1}
        className="flex cursor-pointer items-center gap-2 px-3 py-2"
        onClick={() => ignore(backToHome())}
      >
        <Boxes className="h-5 w-5 text-primary dark:invert" aria-hidden />
        <span className="text-sm font-semibold">Quoma</span>
        <button
          type="button"
          title="前往Github"
          className="rounded p-1 text-muted hover:bg-content3"
          onClick={() => ignore(openSettings())}
        >
          <GitFork className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="关闭导航栏"
          aria-label="close"
          className="ml-auto rounded p-1 text-muted hover:bg-content3"
          onClick={(event) => {
            event.stopPropagation();
            setLeftPanelOpen(false);
          }}
        >
          <PanelLeftClose className="h-4 w-4" />
        </button>
      </div>

      <div className="flex items-center gap-1.5 px-2 pb-2">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute left-2 top-2.5 h-4 w-4 text-muted" />
          <Input
            value={search}
            placeholder="搜索环境..."
            className="h-8 pl-7 pr-7"
            onChange={(event) => setSearch(event.target.value)}
          />
          {search !== "" && (
            <button
              type="button"
              aria-label="clear"
              className="absolute right-2 top-2 text-muted"
              onClick={() => setSearch("")}
            >
              <X className="h-4 w-4" />
            </button>
          )}
        </div>
        <button
          type="button"
          title="创建环境"
          aria-label="create environment"
          className="flex h-8 w-8 items-center justify-center rounded-md border border-divider bg-content1 hover:bg-content3"
          onClick={() => ignore(openDialog())}
        >
          <Plus className="h-4 w-4" />
        </button>
      </div>

      <EnvironmentList
        rows={rows}
        searching={search !== ""}
        dragEnabled={search.trim() === ""}
        onCreate={() => ignore(openDialog())}
        onEdit={(env) => ignore(openDialog(env))}
      />

      <ActionBar onOpenSettings={() => ignore(openSettings())} />

      <EnvironmentDialog
        open={dialogOpen}
        editing={editing}
        onClose={() => {
          setDialogOpen(false);
          setEditing(undefined);
        }}
      />
      {settingsDrawn && (
        <Suspense fallback={null}>
          <SettingsDialog
            isSettingDialogOpen={isSettingDialogOpen}
            setIsSettingDialogOpen={setIsSettingDialogOpen}
          />
        </Suspense>
      )}
    </div>
  );
}
