// A vertical list reordered by drag and drop (pointer, or keyboard on the handle).
import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import {
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from "@dnd-kit/sortable";
import { GripVertical } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "@/lib/cn";

export function SortableList({
  ids,
  onMove,
  children,
}: {
  ids: string[];
  /** Called with the dragged item's id and the id of the item it was dropped on. */
  onMove: (activeId: string, overId: string) => void;
  children: ReactNode;
}) {
  const sensors = useSensors(
    // A small travel before a drag starts keeps plain clicks working.
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (over) onMove(String(active.id), String(over.id));
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        {children}
      </SortableContext>
    </DndContext>
  );
}

const stop = (event: { stopPropagation: () => void }) => event.stopPropagation();

/** The grip that starts a drag; clicks on it do not reach the row. */
export function DragHandle({
  sortable,
  className,
}: {
  sortable: Pick<ReturnType<typeof useSortable>, "attributes" | "listeners">;
  className?: string;
}) {
  return (
    <button
      type="button"
      title="拖动排序"
      className={cn("cursor-grab touch-none text-muted", className)}
      onClick={stop}
      {...sortable.attributes}
      {...sortable.listeners}
    >
      <GripVertical className="h-4 w-4" />
    </button>
  );
}
