import { Plus, Trash2, Variable } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { Input } from "@/components/ui/input";
import { useCustomService } from "@/hooks/use-custom-service";
import {
  envVarsProblem,
  normalizeEnvVars,
  storedEnvVars,
  type EnvVarRow,
} from "@/lib/custom-service";
import { mergeStoredMetadata } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import { useEnvironmentStore } from "@/stores/environment-store";
import type { ServiceData } from "@/types/records";
import { EmptyRows } from "./empty-rows";

const toRows = (vars: Record<string, string>): EnvVarRow[] =>
  Object.entries(vars).map(([key, value]) => ({ key, value }));

export function CustomEnvVarsCard({ serviceData }: { serviceData: ServiceData }) {
  const { updateCustomServiceEnvVars, applyServiceMetadata } = useCustomService();
  const storedKey = JSON.stringify(storedEnvVars(serviceData.metadata));
  const [rows, setRows] = useState<EnvVarRow[]>(() => toRows(storedEnvVars(serviceData.metadata)));
  const [saving, setSaving] = useState(false);
  const active = serviceData.status === "active";

  useEffect(
    () => setRows(toRows(JSON.parse(storedKey) as Record<string, string>)),
    [serviceData.id, storedKey],
  );

  const save = async () => {
    setSaving(true);
    try {
      const envVars = normalizeEnvVars(rows);
      const problem = envVarsProblem(envVars);
      if (problem) {
        toast.error(problem);
        return;
      }
      const environmentId = useEnvironmentStore.getState().selectedEnvironmentId;
      const reply = await updateCustomServiceEnvVars(environmentId, serviceData, envVars);
      if (!reply.success) {
        toast.error(`保存环境变量配置失败: ${reply.message || "未知错误"}`);
        return;
      }
      mergeStoredMetadata(environmentId, serviceData.id, { envVars });
      const metadata = { ...(serviceData.metadata ?? {}), envVars };
      const applied = await applyServiceMetadata(serviceData.id, metadata);
      if (applied.success) {
        setRows(toRows(envVars));
        toast.success("环境变量配置已保存");
      } else {
        toast.error("保存到本地状态失败");
      }
    } catch (error) {
      console.error("保存环境变量配置失败:", error);
      toast.error("保存环境变量配置失败");
    } finally {
      setSaving(false);
    }
  };

  const setRow = (index: number, change: Partial<EnvVarRow>) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...change } : row)));

  return (
    <PageCard>
      <PageCardHeader
        icon={<Variable className="h-4 w-4" />}
        title="环境变量配置"
        description="配置自定义环境变量"
        action={
          <Button
            variant="outline"
            size="sm"
            disabled={saving || !active}
            onClick={() => setRows((current) => [...current, { key: "", value: "" }])}
          >
            <Plus className="h-3.5 w-3.5" />
            添加环境变量
          </Button>
        }
      />
      <PageCardBody className="space-y-2">
        {rows.length === 0 ? (
          <EmptyRows title="还没有配置环境变量" button="添加环境变量" />
        ) : (
          rows.map((row, index) => (
            <div key={index} className="flex items-center gap-2">
              <Input
                value={row.key}
                placeholder="变量名"
                aria-label={`变量名 ${index + 1}`}
                disabled={saving || !active}
                onChange={(event) => setRow(index, { key: event.target.value })}
              />
              <span className="text-muted">=</span>
              <Input
                value={row.value}
                placeholder="变量值"
                aria-label={`变量值 ${index + 1}`}
                disabled={saving || !active}
                onChange={(event) => setRow(index, { value: event.target.value })}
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
