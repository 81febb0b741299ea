// The add menu: the types by group; installable types open a list of their versions.
import { ChevronRight, CircleCheck, Download, Plus } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import {
  addFixedService,
  addInstallableService,
  fetchVersionEntries,
  type PendingDownload,
  type VersionEntry,
} from "@/lib/add-service";
import { SERVICE_CATALOG, SERVICE_GROUPS, type ServiceTypeInfo } from "@/lib/service-catalog";
import { isInstallableType, type InstallableServiceType } from "@/types/records";
import { ServiceLogo } from "./service-logo";

interface VersionListState {
  isLoading: boolean;
  availableVersions: VersionEntry[];
  fetched: boolean;
}

const quietly = (promise: Promise<unknown>) => void promise.catch(() => {});

function VersionItems({ state, onPick }: { state: VersionListState | undefined; onPick: (e: VersionEntry) => void }) {
  if (!state || state.isLoading) return <DropdownMenuItem disabled>加载中...</DropdownMenuItem>;
  if (state.availableVersions.length === 0) {
    return <DropdownMenuItem disabled>暂无可用版本</DropdownMenuItem>;
  }
  return state.availableVersions.map((entry) => (
    <DropdownMenuItem key={entry.version} onSelect={() => onPick(entry)}>
      {entry.isDownloaded ? (
        <CircleCheck className="h-4 w-4 text-success" />
      ) : (
        <Download className="h-4 w-4" />
      )}
      {entry.version}
    </DropdownMenuItem>
  ));
}

/**
 * `onAsk` gets the download question of a new record whose version is not installed; its
 * owner draws it, since this menu goes away once the list is no longer empty.
 */
export function AddServiceMenu({
  variant,
  onAsk,
}: {
  variant: "icon" | "button";
  onAsk: (question: PendingDownload) => void;
}) {
  const [lists, setLists] = useState<Partial<Record<InstallableServiceType, VersionListState>>>({});
  const listsRef = useRef(lists);
  listsRef.current = lists;

  const loadVersions = (type: InstallableServiceType) => {
    const current = listsRef.current[type];
    if (current?.isLoading || current?.fetched) return;
    const update = (state: VersionListState) => setLists((old) => ({ ...old, [type]: state }));
    update({ isLoading: true, availableVersions: [], fetched: false });
    void fetchVersionEntries(type).then((entries) =>
      update({ isLoading: false, availableVersions: entries ?? [], fetched: entries !== undefined }),
    );
  };

  const pick = (type: InstallableServiceType, entry: VersionEntry) =>
    quietly(
      addInstallableService(type, entry).then((question) => {
        if (question) onAsk(question);
      }),
    );

  const entryFor = (info: ServiceTypeInfo): ReactNode => {
    const label = (
      <>
        <ServiceLogo type={info.type} className="h-4 w-4" />
        {info.displayName}
      </>
    );
    const type = info.type;
    if (!isInstallableType(type)) {
      return (
        <DropdownMenuItem key={type} onSelect={() => quietly(addFixedService(type))}>
          {label}
        </DropdownMenuItem>
      );
    }
    return (
      <DropdownMenuSub key={type}>
        <DropdownMenuSubTrigger onPointerEnter={() => loadVersions(type)} onFocus={() => loadVersions(type)}>
          {label}
          <ChevronRight className="ml-auto h-4 w-4 text-muted" />
        </DropdownMenuSubTrigger>
        <DropdownMenuSubContent className="max-h-[min(400px,var(--radix-dropdown-menu-content-available-height))]">
          <VersionItems state={lists[type]} onPick={(entry) => pick(type, entry)} />
        </DropdownMenuSubContent>
      </DropdownMenuSub>
    );
  };

  return (
    <DropdownMenu>
        <DropdownMenuTrigger asChild>
          {variant === "icon" ? (
            <button type="button" title="用户" aria-label="add service" className="rounded p-1 text-muted hover:bg-content3">
              <Plus className="h-4 w-4" />
            </button>
          ) : (
            <Button variant="outline" size="sm">
              创建第一个服务
            </Button>
          )}
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start" className="min-w-[180px]">
          {SERVICE_GROUPS.map((group) => (
            <div key={group}>
              <DropdownMenuLabel>{group}</DropdownMenuLabel>
              {SERVICE_CATALOG.filter((info) => info.group === group).map(entryFor)}
            </div>
          ))}
        </DropdownMenuContent>
    </DropdownMenu>
  );
}
