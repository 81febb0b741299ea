// A custom service's list editor (paths, environment variables): rows added and removed
// by hand, checked, sent to the back end as the new list, then kept in the record.
import { Plus, Trash2 } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { useCustomService } from "@/hooks/use-custom-service";
import { mergeStoredMetadata } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import { useEnvironmentStore } from "@/stores/environment-store";
import type { ServiceData } from "@/types/records";
import type { LooseResponse } from "@/types/replies";
import { EmptyRows } from "./empty-rows";

export interface RowList<Row, Value> {
  icon: ReactNode;
  title: string;
  description: string;
  addLabel: string;
  emptyTitle: string;
  blankRow: Row;
  /** The metadata key the list is stored under. */
  metadataKey: string;
  stored: (metadata: ServiceData["metadata"]) => Value;
  toRows: (value: Value) => Row[];
  normalize: (rows: Row[]) => Value;
  problem: (value: Value) => string | undefined;
  send: (environmentId: string, record: ServiceData, value: Value) => Promise<LooseResponse>;
  /** "保存…配置失败": the failure texts begin with it. */
  failText: string;
  okText: string;
  /** The fields of one row. */
  fields: (
    row: Row,
    index: number,
    change: (update: (row: Row) => Row) => void,
    disabled: boolean,
  ) => ReactNode;
}

export function RowListCard<Row, Value>({
  list,
  serviceData,
}: {
  list: RowList<Row, Value>;
  serviceData: ServiceData;
}) {
  const { applyServiceMetadata } = useCustomService();
  const storedKey = JSON.stringify(list.stored(serviceData.metadata));
  const [rows, setRows] = useState<Row[]>(() => list.toRows(list.stored(serviceData.metadata)));
  const [saving, setSaving] = useState(false);
  const active = serviceData.status === "active";

  // Refilled when another record is selected or its stored list changed.
  useEffect(
    () => setRows(list.toRows(JSON.parse(storedKey) as Value)),
    [serviceData.id, storedKey],
  );

  const save = async () => {
    setSaving(true);
    try {
      const value = list.normalize(rows);
      const problem = list.problem(value);
      if (problem) {
        toast.error(problem);
        return;
      }
      const environmentId = useEnvironmentStore.getState().selectedEnvironmentId;
      const reply = await list.send(environmentId, serviceData, value);
      if (!reply.success) {
        toast.error(`${list.failText}: ${reply.message || "未知错误"}`);
        return;
      }
      // The profiles hold the new list now, whatever happens to the save below.
      mergeStoredMetadata(environmentId, serviceData.id, { [list.metadataKey]: value });
      const applied = await applyServiceMetadata(serviceData.id, { [list.metadataKey]: value });
      if (applied.success) {
        setRows(list.toRows(value));
        toast.success(list.okText);
      } else {
        toast.error("保存到本地状态失败");
      }
    } catch (error) {
      console.error(`${list.failText}:`, error);
      toast.error(list.failText);
    } finally {
      setSaving(false);
    }
  };

  const setRow = (index: number, update: (row: Row) => Row) =>
    setRows((current) => current.map((row, i) => (i === index ? update(row) : row)));

  return (
    <PageCard>
      <PageCardHeader
        icon={list.icon}
        title={list.title}
        description={list.description}
        action={
          <Button
            variant="outline"
            size="sm"
            disabled={saving || !active}
            onClick={() => setRows((current) => [...current, list.blankRow])}
          >
            <Plus className="h-3.5 w-3.5" />
            {list.addLabel}
          </Button>
        }
      />
      <PageCardBody className="space-y-2">
        {rows.length === 0 ? (
          <EmptyRows title={list.emptyTitle} button={list.addLabel} />
        ) : (
          rows.map((row, index) => (
            <div key={index} className="flex items-center gap-2">
              {list.fields(row, index, (update) => setRow(index, update), saving || !active)}
              {active && (
                <Button
                  variant="ghost"
                  size="icon"
                  aria-label="删除"
                  disabled={saving}
                  onClick={() => setRows((current) => current.filter((_, i) => i !== index))}
                >
                  <Trash2 className="h-4 w-4" />
                </Button>
              )}
            </div>
          ))
        )}
        <div className="flex justify-end pt-2">
          <Button size="sm" disabled={saving || !active} onClick={() => void save()}>
            {saving ? "保存中..." : "保存配置"}
          </Button>
        </div>
      </PageCardBody>
    </PageCard>
  );
}
