// One environment of the panel's list: drag handle, name and status, and the hover actions.
import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Play, Square } from "lucide-react";
import { RowMenu } from "@/components/ui/row-menu";
import { DragHandle } from "@/components/ui/sortable-list";
import { cn } from "@/lib/cn";
import type { PageEnvironment } from "@/types/records";

export interface EnvironmentRowProps {
  environment: PageEnvironment;
  selected: boolean;
  dragEnabled: boolean;
  onSelect: () => void;
  onSwitch: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

const stop = (event: { stopPropagation: () => void }) => event.stopPropagation();

export function EnvironmentRow(props: EnvironmentRowProps) {
  const { environment, selected, dragEnabled } = props;
  const sortable = useSortable({ id: environment.id, disabled: !dragEnabled });
  const active = environment.status === "active";
  return (
    <li
      ref={sortable.setNodeRef}
      style={{ transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition }}
      className={cn("relative", sortable.isDragging && "z-10 opacity-50")}
      data-testid="environment-row"
      data-environment-id={environment.id}
      data-status={environment.status}
    >
      <div
        role="button"
        tabIndex={0}
        onClick={props.onSelect}
        onKeyDown={(event) => {
          if (event.target === event.currentTarget && event.key === "Enter") props.onSelect();
        }}
        className={cn(
          "group flex w-full items-center gap-1 rounded-md px-2 py-1.5 text-left text-sm",
          selected ? "bg-content4" : "hover:bg-content3",
        )}
      >
        {dragEnabled && <DragHandle sortable={sortable} />}
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium">{environment.name}</span>
          <span className={cn("block text-xs", active ? "text-success" : "text-muted")}>
            {environment.status}
          </span>
        </span>
        <span
          className="flex items-center gap-0.5 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100"
          onClick={stop}
        >
          <button
            type="button"
            title={active ? "停用环境" : "激活环境"}
            aria-label="switch"
            className="rounded p-1 hover:bg-content4"
            onClick={props.onSwitch}
          >
            {active ? <Square className="h-3.5 w-3.5" /> : <Play className="h-3.5 w-3.5" />}
          </button>
          <RowMenu onEdit={props.onEdit} removeLabel="删除" onRemove={props.onDelete} />
        </span>
      </div>
    </li>
  );
}
