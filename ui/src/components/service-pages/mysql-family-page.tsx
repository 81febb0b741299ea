// The MySQL and MariaDB pages: one design, told apart by the engine's name and commands.
import { Activity, ChartColumn, Database } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { useMysqlFamilyPage } from "@/hooks/use-mysql-family-page";
import type { MysqlFamilyEngine } from "@/lib/relational-page";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { CardNotice } from "./card-notice";
import { MysqlFamilyConfigCard } from "./mysql-family-config-card";
import { ServerControls } from "./server-controls";

function Cell({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0 rounded-md bg-content2 px-3 py-2">
      <div className="text-xs text-muted">{label}</div>
      <div className="truncate text-sm font-medium">{value}</div>
    </div>
  );
}

export function MysqlFamilyPage({
  engine,
  serviceData,
  selectedEnvironment,
}: {
  engine: MysqlFamilyEngine;
  serviceData: ServiceData;
  selectedEnvironment: PageEnvironment;
}) {
  const page = useMysqlFamilyPage(engine, serviceData, selectedEnvironment.id);
  const { name, active, isRunning, acting } = page;
  return (
    <>
      <PageCard>
        <PageCardHeader
          icon={<Database className="h-4 w-4" />}
          title={`${name} 服务状态`}
          action={
            active &&
            isRunning && (
              <Badge tone="success">
                <Activity className="h-3 w-3" /> 运行中
              </Badge>
            )
          }
        />
        <PageCardBody className="flex flex-col gap-3">
          <div className="grid grid-cols-2 gap-2 lg:grid-cols-4">
            <Cell label="版本" value={serviceData.version} />
            <Cell label="状态" value={active ? "已激活" : "未激活"} />
            <Cell label="端口" value={active ? String(page.config?.port ?? 3306) : "--"} />
            <Cell label="服务状态" value={active ? (isRunning ? "运行中" : "已停止") : "未激活"} />
          </div>
          {active && (
            <ServerControls
              icons="play"
              busy={acting}
              disabled={{ start: acting.start || isRunning, stop: acting.stop || !isRunning, restart: acting.restart }}
              onAction={(action) => void page.control(action)}
            />
          )}
        </PageCardBody>
      </PageCard>
      <MysqlFamilyConfigCard page={page} />
      <PageCard>
        <PageCardHeader
          icon={<ChartColumn className="h-4 w-4" />}
          title="快速操作"
          {...(active ? {} : { description: "服务未激活，快速操作功能已禁用" })}
        />
        <PageCardBody>
          {active ? (
            <div className="text-sm text-muted">快速操作功能待完善</div>
          ) : (
            <CardNotice title="服务未激活，无法使用快速操作" hint={`请先激活 ${name} 服务`} />
          )}
        </PageCardBody>
      </PageCard>
    </>
  );
}
