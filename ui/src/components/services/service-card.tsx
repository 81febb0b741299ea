// One service record of the selected environment: logo, name, version, status line, progress
// and the hover actions.
import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { CircleX, Download, Play, Square } from "lucide-react";
import { useState } from "react";
import { ConfirmDialog } from "@/components/ui/confirm-dialog";
import { RowMenu } from "@/components/ui/row-menu";
import { useServiceCardPolls } from "@/hooks/use-service-card-polls";
import { DragHandle } from "@/components/ui/sortable-list";
import { cn } from "@/lib/cn";
import { removalText } from "@/lib/removal-question";
import { hasVersion } from "@/lib/service-catalog";
import {
  cancelFromCard,
  downloadFromCard,
  removeFromCard,
  toggleFromCard,
} from "@/lib/service-card-actions";
import { isInProgress, isServiceInstalled, statusLine, type Tone } from "@/lib/service-card-state";
import { useEnvironmentStore } from "@/stores/environment-store";
import { isInstallableType, type PageEnvironment, type ServiceData } from "@/types/records";
import { ActivateEnvironmentDialog, RenameServiceDialog } from "./card-dialogs";
import { ServiceLogo } from "./service-logo";

const TONE_CLASS: Record<Tone, string> = {
  success: "text-success",
  muted: "text-muted",
  danger: "text-danger",
};

const quietly = (promise: Promise<unknown>) => void promise.catch(() => {});
const stop = (event: { stopPropagation: () => void }) => event.stopPropagation();

function IconButton(props: { title: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
      className="rounded p-1 hover:bg-content4"
    >
      {props.children}
    </button>
  );
}

export function ServiceCard({
  serviceData,
  environmentId,
  selected,
  dragEnabled,
}: {
  serviceData: ServiceData;
  environmentId: string;
  selected: boolean;
  dragEnabled: boolean;
}) {
  const { installState, progress, runState, failure } = useServiceCardPolls(environmentId, serviceData);
  const [renameOpen, setRenameOpen] = useState(false);
  const [needsEnvironment, setNeedsEnvironment] = useState<PageEnvironment | undefined>();
  // The folders of a server's data a removal would take, while the question is open.
  const [removing, setRemoving] = useState<string[] | undefined>();
  const sortable = useSortable({ id: serviceData.id, disabled: !dragEnabled });
  const installed = isServiceInstalled(serviceData.type, installState);
  const line = statusLine(serviceData, installState, runState);
  const busy = isInProgress(installState);
  const toggle = () =>
    quietly(toggleFromCard(serviceData).then((env) => env && setNeedsEnvironment(env)));

  return (
    <li
      ref={sortable.setNodeRef}
      style={{ transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition }}
      className={cn("relative", sortable.isDragging && "z-10 opacity-50")}
      data-testid="service-card"
      data-service-type={serviceData.type}
      data-install-state={installState}
    >
      <div
        role="button"
        tabIndex={0}
        onClick={() => useEnvironmentStore.getState().selectServiceData(serviceData.id)}
        className={cn(
          "group relative flex min-h-16 items-start gap-1 overflow-hidden rounded-lg border border-divider px-2 py-2 text-sm",
          selected ? "bg-content4" : "bg-content1 hover:bg-content3",
        )}
      >
        <ServiceLogo
          type={serviceData.type}
          className="pointer-events-none absolute -bottom-3 -right-3 h-16 w-16 opacity-15"
        />
        {dragEnabled && <DragHandle sortable={sortable} className="mt-0.5" />}
        <div className="relative min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            {serviceData.type === "custom" && (
              <span className="shrink-0 whitespace-nowrap rounded bg-secondary/20 px-1 text-[10px] text-secondary">
                自定义
              </span>
            )}
            <span className="truncate font-medium">{serviceData.name}</span>
            {hasVersion(serviceData.type) && (
              <span className="shrink-0 whitespace-nowrap text-xs text-muted">{serviceData.version}</span>
            )}
          </div>
          <div className="flex items-center gap-1 text-xs" data-testid="service-status">
            {line.map((part) => (
              <span key={part.text} className={TONE_CLASS[part.tone]}>
                {part.text}
              </span>
            ))}
            {busy && <span className="ml-auto text-muted">{Math.round(progress)}%</span>}
          </div>
          {installState === "failed" && failure && (
            <div className="mt-0.5 line-clamp-2 break-all text-xs text-danger" title={failure} data-testid="service-failure">
              {failure}
            </div>
          )}
          {busy && (
            <div className="mt-1 flex items-center gap-1">
              <div className="h-1 flex-1 overflow-hidden rounded bg-content4">
                <div className="h-full bg-success" style={{ width: `${Math.min(progress, 100)}%` }} />
              </div>
              <span onClick={stop}>
                <IconButton title="取消下载" onClick={() => quietly(cancelFromCard(serviceData))}>
                  <CircleX className="h-3.5 w-3.5" />
                </IconButton>
              </span>
            </div>
          )}
        </div>
        {/* Over the card's top right corner, so that a narrow list keeps its width for the name. */}
        <span
          className="invisible absolute right-1 top-1 flex items-center gap-0.5 rounded-md bg-inherit group-focus-within:visible group-hover:visible"
          onClick={stop}
        >
          {isInstallableType(serviceData.type) && installState !== "installed" && (
            <IconButton title="下载安装" onClick={() => quietly(downloadFromCard(serviceData))}>
              <Download className="h-3.5 w-3.5" />
            </IconButton>
          )}
          {installed && (
            <IconButton title="active" onClick={toggle}>
              {serviceData.status === "active" ? (
                <Square className="h-3.5 w-3.5" />
              ) : (
                <Play className="h-3.5 w-3.5" />
              )}
            </IconButton>
          )}
          <RowMenu onEdit={() => setRenameOpen(true)} removeLabel="移除" onRemove={() => quietly(removeFromCard(serviceData).then(setRemoving))} />
        </span>
      </div>
      <RenameServiceDialog serviceData={serviceData} open={renameOpen} onOpenChange={setRenameOpen} />
      <ActivateEnvironmentDialog
        environment={needsEnvironment}
        onClose={() => setNeedsEnvironment(undefined)}
      />
      <ConfirmDialog
        open={removing !== undefined}
        title={`确认移除服务 "${serviceData.name}"？`}
        description={removalText(removing ?? [])}
        confirmLabel="移除"
        onCancel={() => setRemoving(undefined)}
        onConfirm={() => {
          setRemoving(undefined);
          quietly(removeFromCard(serviceData, true));
        }}
      />
    </li>
  );
}
