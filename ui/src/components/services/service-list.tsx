// The services pane: header with search and the add menu, and one card per record.
import { PanelLeftOpen, Search, Server, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Input } from "@/components/ui/input";
import { SortableList } from "@/components/ui/sortable-list";
import { sortedForDisplay } from "@/lib/environment-actions";
import { displayNameOf } from "@/lib/service-catalog";
import { reorderServices, updateServicesOrder } from "@/lib/service-data-actions";
import { useEnvironmentStore } from "@/stores/environment-store";
import type { PageEnvironment, ServiceData } from "@/types/records";
import type { PendingDownload } from "@/lib/add-service";
import { AddServiceMenu } from "./add-service-menu";
import { DownloadQuestion } from "./download-question";
import { ServiceCard } from "./service-card";

/** Records whose name, type name or version contains the text (any case), in `sort` order. */
export function visibleServices(list: readonly ServiceData[], search: string): ServiceData[] {
  const needle = search.trim().toLowerCase();
  const kept = needle
    ? list.filter((sd) =>
        [sd.name, displayNameOf(sd.type), sd.version].some((text) =>
          text.toLowerCase().includes(needle),
        ),
      )
    : list;
  return sortedForDisplay(kept);
}

function SearchOverlay({ value, onChange, onClose }: { value: string; onChange: (v: string) => void; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPointer = (event: PointerEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  return (
    <div ref={ref} className="absolute inset-0 z-10 flex items-center gap-1 bg-content1 px-2">
      <Input autoFocus value={value} placeholder="搜索服务..." className="h-8" onChange={(e) => onChange(e.target.value)} />
      <button type="button" aria-label="clear" className="rounded p-1 text-muted hover:bg-content3" onClick={onClose}>
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

export function ServiceList({
  environment,
  onOpenNavigation,
}: {
  environment: PageEnvironment;
  onOpenNavigation?: () => void;
}) {
  const selectedId = useEnvironmentStore((s) => s.selectedServiceDataId);
  const [search, setSearch] = useState("");
  const [searchOpen, setSearchOpen] = useState(false);
  const [question, setQuestion] = useState<PendingDownload | undefined>();
  const rows = visibleServices(environment.serviceDatas, search);
  const dragEnabled = search.trim() === "";
  const closeSearch = () => {
    setSearch("");
    setSearchOpen(false);
  };
  const onMove = (activeId: string, overId: string) => {
    const list = sortedForDisplay(environment.serviceDatas);
    const next = reorderServices(list, activeId, overId);
    if (next) void updateServicesOrder(next).catch(() => {});
  };

  return (
    <div className="flex h-full flex-col" data-testid="service-list">
      <div className="relative flex items-center gap-1 border-b border-divider px-2 py-2">
        {onOpenNavigation && (
          <button type="button" title="关闭导航栏" aria-label="open navigation" className="rounded p-1 text-muted hover:bg-content3" onClick={onOpenNavigation}>
            <PanelLeftOpen className="h-4 w-4" />
          </button>
        )}
        <button type="button" className="text-sm font-semibold" onClick={() => useEnvironmentStore.getState().selectServiceData("")}>
          服务
        </button>
        <span className="ml-auto flex items-center gap-0.5">
          <button type="button" title="搜索服务" aria-label="search services" className="rounded p-1 text-muted hover:bg-content3" onClick={() => setSearchOpen(true)}>
            <Search className="h-4 w-4" />
          </button>
          <AddServiceMenu variant="icon" onAsk={setQuestion} />
        </span>
        {searchOpen && <SearchOverlay value={search} onChange={setSearch} onClose={closeSearch} />}
      </div>
      {rows.length === 0 ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-muted">
          <Server className="h-6 w-6" />
          <span>暂无服务</span>
          <AddServiceMenu variant="button" onAsk={setQuestion} />
        </div>
      ) : (
        <SortableList ids={rows.map((sd) => sd.id)} onMove={onMove}>
            <ul className="flex-1 space-y-1.5 overflow-auto p-2">
              {rows.map((sd) => (
                <ServiceCard
                  key={sd.id}
                  serviceData={sd}
                  environmentId={environment.id}
                  selected={sd.id === selectedId}
                  dragEnabled={dragEnabled}
                />
              ))}
            </ul>
        </SortableList>
      )}
      <DownloadQuestion pending={question} onClose={() => setQuestion(undefined)} />
    </div>
  );
}
