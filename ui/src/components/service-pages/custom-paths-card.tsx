import { FolderTree } from "lucide-react";
import { Input } from "@/components/ui/input";
import { useCustomService } from "@/hooks/use-custom-service";
import { normalizePaths, pathsProblem, storedPaths } from "@/lib/custom-service";
import type { ServiceData } from "@/types/records";
import { type RowList, RowListCard } from "./row-list-card";

const PATHS: Omit<RowList<string, string[]>, "send"> = {
  icon: <FolderTree className="h-4 w-4" />,
  title: "路径配置",
  description: "配置需要添加到 PATH 环境变量的路径",
  addLabel: "添加路径",
  emptyTitle: "还没有配置路径",
  blankRow: "",
  metadataKey: "paths",
  stored: storedPaths,
  toRows: (paths) => paths,
  normalize: normalizePaths,
  problem: pathsProblem,
  failText: "保存路径配置失败",
  okText: "路径配置已保存",
  fields: (row, index, change, disabled) => (
    <Input
      value={row}
      placeholder="/usr/local/bin"
      aria-label={`路径 ${index + 1}`}
      disabled={disabled}
      onChange={(event) => {
        const value = event.target.value;
        change(() => value);
      }}
    />
  ),
};

export function CustomPathsCard({ serviceData }: { serviceData: ServiceData }) {
  const { updateCustomServicePaths } = useCustomService();
  return <RowListCard list={{ ...PATHS, send: updateCustomServicePaths }} serviceData={serviceData} />;
}
