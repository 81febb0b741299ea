// "数据库管理" of the MongoDB page: the databases, each opening onto its collections.
import { ChevronDown, ChevronRight, ChevronUp, Database, LoaderCircle } from "lucide-react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import type { DatabaseRow } from "@/hooks/use-mongodb-lists";
import { folded } from "@/lib/mongodb-page";
import { CardNotice } from "./card-notice";

function MoreButton({ expanded, texts, onClick }: { expanded: boolean; texts: [string, string]; onClick: () => void }) {
  return (
    <Button variant="ghost" size="sm" className="h-7 self-start text-muted" onClick={onClick}>
      {expanded ? <ChevronUp className="h-3.5 w-3.5" /> : <ChevronDown className="h-3.5 w-3.5" />}
      {expanded ? texts[1] : texts[0]}
    </Button>
  );
}

function Collections({ row, onToggleAll }: { row: DatabaseRow; onToggleAll: () => void }) {
  const names = row.collections ?? [];
  if (names.length === 0) return <div className="py-1 pl-9 text-xs text-muted">暂无集合</div>;
  const { shown, hidden } = folded(names, row.showAllCollections);
  return (
    <div className="flex flex-col pl-9">
      <ul className="list-disc pl-4 text-xs">
        {shown.map((name) => (
          <li key={name} className="break-all py-0.5 font-mono">
            {name}
          </li>
        ))}
      </ul>
      {hidden > 0 && (
        <MoreButton
          expanded={row.showAllCollections}
          texts={[`还有 ${hidden} 个集合`, `收起 (${hidden} 个)`]}
          onClick={onToggleAll}
        />
      )}
    </div>
  );
}

function DatabaseItem({ row, onToggle, onToggleAll }: { row: DatabaseRow; onToggle: () => void; onToggleAll: () => void }) {
  const chevron = row.isLoadingCollections ? (
    <LoaderCircle className="h-3.5 w-3.5 animate-spin" />
  ) : row.showCollections ? (
    <ChevronDown className="h-3.5 w-3.5" />
  ) : (
    <ChevronRight className="h-3.5 w-3.5" />
  );
  return (
    <li className="rounded-md border border-divider">
      <button
        type="button"
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-content2"
        aria-expanded={row.showCollections}
        onClick={onToggle}
      >
        <Database className="h-4 w-4 shrink-0 text-success" />
        <span className="min-w-0 flex-1 truncate font-mono">{row.name}</span>
        <span className="rounded p-0.5 text-muted">{chevron}</span>
      </button>
      {row.showCollections && (
        <div className="pb-2">
          <Collections row={row} onToggleAll={onToggleAll} />
        </div>
      )}
    </li>
  );
}

export interface DatabasesView {
  databases: DatabaseRow[];
  allDatabases: boolean;
  setAllDatabases: (all: boolean) => void;
  toggleCollections: (name: string) => Promise<void>;
  toggleAllCollections: (name: string) => void;
}

export function MongodbDatabasesCard({
  active,
  initialized,
  running,
  lists,
}: {
  active: boolean;
  initialized: boolean | undefined;
  running: boolean;
  lists: DatabasesView;
}) {
  let description: string | undefined;
  let body = null;
  if (!active) description = "服务未激活，数据库管理功能已禁用";
  else if (initialized === false) description = "MongoDB 尚未初始化，请先完成初始化";
  else if (initialized && !running) description = "MongoDB 服务未运行，请先启动服务";
  else if (initialized) {
    const { shown, hidden } = folded(lists.databases, lists.allDatabases);
    body =
      lists.databases.length === 0 ? (
        <CardNotice title="暂无数据库" />
      ) : (
        <div className="flex flex-col gap-2">
          <ul className="flex flex-col gap-2" aria-label="数据库列表">
            {shown.map((row) => (
              <DatabaseItem
                key={row.name}
                row={row}
                onToggle={() => void lists.toggleCollections(row.name)}
                onToggleAll={() => lists.toggleAllCollections(row.name)}
              />
            ))}
          </ul>
          {hidden > 0 && (
            <MoreButton
              expanded={lists.allDatabases}
              texts={[`还有 ${hidden} 个数据库`, `收起 (${hidden} 个数据库)`]}
              onClick={() => lists.setAllDatabases(!lists.allDatabases)}
            />
          )}
        </div>
      );
  }
  return (
    <PageCard>
      <PageCardHeader icon={<Database className="h-4 w-4" />} title="数据库管理" {...(description ? { description } : {})} />
      {body ? <PageCardBody>{body}</PageCardBody> : <div className="h-4" />}
    </PageCard>
  );
}
