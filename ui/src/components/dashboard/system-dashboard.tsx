// Shown in the service-page area when no service (or one without a page) is selected.
import { Bot, Server } from "lucide-react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { useSystemStats } from "@/hooks/use-system-stats";
import {
  selectSelectedEnvironment,
  selectSelectedServiceDatas,
  useEnvironmentStore,
} from "@/stores/environment-store";
import { useUiStore } from "@/stores/ui-store";
import { ServerUsageList } from "./server-usage";
import { StatCards } from "./stat-cards";

export function SystemDashboard() {
  const environment = useEnvironmentStore(selectSelectedEnvironment);
  const toggleAIPanel = useUiStore((s) => s.toggleAIPanel);

  return (
    <div className="flex h-full flex-col" data-testid="system-dashboard">
      <div className="flex items-center justify-between border-b border-divider px-4 py-3">
        <div className="min-w-0">
          <div className="truncate text-base font-semibold">{environment?.name ?? "未知环境"}</div>
          <div className="text-xs text-muted">EnvId: {environment?.id ?? ""}</div>
        </div>
        <Button variant="ghost" size="icon" title="AI" aria-label="AI" onClick={toggleAIPanel}>
          <Bot className="h-4 w-4" />
        </Button>
      </div>
      <DashboardFigures />
    </div>
  );
}

// The polled part: each refresh draws this part again, not the header above it.
function DashboardFigures() {
  const selectedEnvironmentId = useEnvironmentStore((s) => s.selectedEnvironmentId);
  const records = useEnvironmentStore(selectSelectedServiceDatas);
  const { stats, servers } = useSystemStats(selectedEnvironmentId, records);
  return (
    <div className="flex-1 space-y-4 overflow-auto p-4">
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-4">
        {stats ? (
          <StatCards stats={stats} />
        ) : (
          <div className="col-span-full py-8 text-center text-sm text-muted">加载系统信息中...</div>
        )}
      </div>
      <PageCard>
        <PageCardHeader
          icon={<Server className="h-4 w-4" />}
          title="服务资源使用情况"
          description="各个服务的CPU、内存和磁盘使用情况"
        />
        <PageCardBody>
          <ServerUsageList servers={servers} />
        </PageCardBody>
      </PageCard>
      <PageCard>
        <PageCardHeader title="所有服务" description="当前环境中的所有服务及其状态" />
        <PageCardBody />
      </PageCard>
    </div>
  );
}
