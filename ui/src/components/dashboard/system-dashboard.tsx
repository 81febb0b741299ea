import { Placeholder } from "@/components/ui/placeholder";

export function SystemDashboard() {
  return <Placeholder title="系统仪表盘" />;
}
