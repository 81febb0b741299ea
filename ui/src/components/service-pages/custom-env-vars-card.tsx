import { Variable } from "lucide-react";
import { Input } from "@/components/ui/input";
import { useCustomService } from "@/hooks/use-custom-service";
import {
  envVarsProblem,
  normalizeEnvVars,
  storedEnvVars,
  type EnvVarRow,
} from "@/lib/custom-service";
import type { ServiceData } from "@/types/records";
import { type RowList, RowListCard } from "./row-list-card";

const ENV_VARS: Omit<RowList<EnvVarRow, Record<string, string>>, "send"> = {
  icon: <Variable className="h-4 w-4" />,
  title: "环境变量配置",
  description: "配置自定义环境变量",
  addLabel: "添加环境变量",
  emptyTitle: "还没有配置环境变量",
  blankRow: { key: "", value: "" },
  metadataKey: "envVars",
  stored: storedEnvVars,
  toRows: (vars) => Object.entries(vars).map(([key, value]) => ({ key, value })),
  normalize: normalizeEnvVars,
  problem: envVarsProblem,
  failText: "保存环境变量配置失败",
  okText: "环境变量配置已保存",
  fields: (row, index, change, disabled) => (
    <>
      <Input
        value={row.key}
        placeholder="变量名"
        aria-label={`变量名 ${index + 1}`}
        disabled={disabled}
        onChange={(event) => change((current) => ({ ...current, key: event.target.value }))}
      />
      <span className="text-muted">=</span>
      <Input
        value={row.value}
        placeholder="变量值"
        aria-label={`变量值 ${index + 1}`}
        disabled={disabled}
        onChange={(event) => change((current) => ({ ...current, value: event.target.value }))}
      />
    </>
  ),
};

export function CustomEnvVarsCard({ serviceData }: { serviceData: ServiceData }) {
  const { updateCustomServiceEnvVars } = useCustomService();
  return <RowListCard list={{ ...ENV_VARS, send: updateCustomServiceEnvVars }} serviceData={serviceData} />;
}
