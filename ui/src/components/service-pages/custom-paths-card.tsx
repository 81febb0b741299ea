import { FolderTree, Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { Input } from "@/components/ui/input";
import { useCustomService } from "@/hooks/use-custom-service";
import { normalizePaths, pathsProblem, storedPaths } from "@/lib/custom-service";
import { mergeStoredMetadata } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import { useEnvironmentStore } from "@/stores/environment-store";
import type { ServiceData } from "@/types/records";
import { EmptyRows } from "./empty-rows";

export function CustomPathsCard({ serviceData }: { serviceData: ServiceData }) {
  const { updateCustomServicePaths, applyServiceMetadata } = useCustomService();
  const stored = storedPaths(serviceData.metadata);
  const storedKey = JSON.stringify(stored);
  const [rows, setRows] = useState<string[]>(stored);
  const [saving, setSaving] = useState(false);
  const active = serviceData.status === "active";

  // Refilled when another record is selected or its stored list changed.
  useEffect(() => setRows(JSON.parse(storedKey) as string[]), [serviceData.id, storedKey]);

  const save = async () => {
    setSaving(true);
    try {
      const paths = normalizePaths(rows);
      const problem = pathsProblem(paths);
      if (problem) {
        toast.error(problem);
        return;
      }
      const environmentId = useEnvironmentStore.getState().selectedEnvironmentId;
      const reply = await updateCustomServicePaths(environmentId, serviceData, paths);
      if (!reply.success) {
        toast.error(`保存路径配置失败: ${reply.message || "未知错误"}`);
        return;
      }
      // The profiles hold the new list now, whatever happens to the save below.
      mergeStoredMetadata(environmentId, serviceData.id, { paths });
      const metadata = { ...(serviceData.metadata ?? {}), paths };
      const applied = await applyServiceMetadata(serviceData.id, metadata);
      if (applied.success) {
        setRows(paths);
        toast.success("路径配置已保存");
      } else {
        toast.error("保存到本地状态失败");
      }
    } catch (error) {
      console.error("保存路径配置失败:", error);
      toast.error("保存路径配置失败");
    } finally {
      setSaving(false);
    }
  };

  const setRow = (index: number, value: string) =>
    setRows((current) => current.map((row, i) => (i === index ? value : row)));

  return (
    <PageCard>
      <PageCardHeader
        icon={<FolderTree className="h-4 w-4" />}
        title="路径配置"
        description="配置需要添加到 PATH 环境变量的路径"
        action={
          <Button
            variant="outline"
            size="sm"
            disabled={saving || !active}
            onClick={() => setRows((current) => [...current, ""])}
          >
            <Plus className="h-3.5 w-3.5" />
            添加路径
          </Button>
        }
      />
      <PageCardBody className="space-y-2">
        {rows.length === 0 ? (
          <EmptyRows title="还没有配置路径" button="添加路径" />
        ) : (
          rows.map((row, index) => (
            <div key={index} className="flex items-center gap-2">
              <Input
                value={row}
                placeholder="/usr/local/bin"
                aria-label={`路径 ${index + 1}`}
                disabled={saving || !active}
                onChange={(event) => setRow(index, event.target.value)}
              />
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
