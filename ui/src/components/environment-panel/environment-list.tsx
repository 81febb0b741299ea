// The panel's scrolling list with drag-and-drop reordering.
import { Search, Server } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { ConfirmDialog } from "@/components/ui/confirm-dialog";
import { SortableList } from "@/components/ui/sortable-list";
import { dropEnvironment, deleteEnvironmentFromPanel } from "@/lib/environment-panel-actions";
import { switchEnvAndServDatasActive } from "@/lib/environment-switch";
import { removalText } from "@/lib/removal-question";
import { useEnvironmentStore } from "@/stores/environment-store";
import type { PageEnvironment } from "@/types/records";
import { EnvironmentRow } from "./environment-row";

function switchEnvironment(environment: PageEnvironment) {
  // A rejection is recorded by its wrapper; the flow has already cleared the overlay.
  switchEnvAndServDatasActive(environment).catch((error: unknown) => console.error(error));
}

export function EnvironmentList({
  rows,
  searching,
  dragEnabled,
  onCreate,
  onEdit,
}: {
  rows: PageEnvironment[];
  searching: boolean;
  dragEnabled: boolean;
  onCreate: () => void;
  onEdit: (environment: PageEnvironment) => void;
}) {
  const selectedId = useEnvironmentStore((s) => s.selectedEnvironmentId);
  // The environment whose deletion waits for the question, with the folders it names.
  const [removing, setRemoving] = useState<{ environment: PageEnvironment; folders: string[] } | undefined>();
  const askOrDelete = async (environment: PageEnvironment) => {
    const folders = await deleteEnvironmentFromPanel(environment);
    if (folders) setRemoving({ environment, folders });
  };

  if (rows.length === 0) {
    return searching ? (
      <div className="flex flex-1 flex-col items-center justify-center gap-1 text-sm text-muted">
        <Search className="h-6 w-6" />
        <span>未找到匹配的环境</span>
        <span className="text-xs">尝试调整搜索条件</span>
      </div>
    ) : (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-muted">
        <Server className="h-6 w-6" />
        <span>暂无环境</span>
        <Button size="sm" variant="outline" onClick={onCreate}>
          创建第一个环境
        </Button>
      </div>
    );
  }

  return (
    <SortableList ids={rows.map((env) => env.id)} onMove={(from, to) => void dropEnvironment(from, to)}>
        <ul className="flex-1 space-y-0.5 overflow-auto px-2" data-testid="environment-list">
          {rows.map((env) => (
            <EnvironmentRow
              key={env.id}
              environment={env}
              selected={env.id === selectedId}
              dragEnabled={dragEnabled}
              onSelect={() => {
                const store = useEnvironmentStore.getState();
                store.selectServiceData("");
                if (store.selectedEnvironmentId !== env.id) store.selectEnvironment(env.id);
              }}
              onSwitch={() => switchEnvironment(env)}
              onEdit={() => onEdit(env)}
              onDelete={() => void askOrDelete(env)}
            />
          ))}
        </ul>
        <ConfirmDialog
          open={removing !== undefined}
          title={`确认删除环境 "${removing?.environment.name ?? ""}"？`}
          description={removalText(removing?.folders ?? [])}
          confirmLabel="删除"
          onCancel={() => setRemoving(undefined)}
          onConfirm={() => {
            const asked = removing;
            setRemoving(undefined);
            if (!asked) return;
            // Its state now: an environment switched on meanwhile is refused, not deleted.
            const now = useEnvironmentStore.getState().environments.find((e) => e.id === asked.environment.id);
            void deleteEnvironmentFromPanel(now ?? asked.environment, true);
          }}
        />
    </SortableList>
  );
}
