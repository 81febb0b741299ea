// The PostgreSQL page: run state and controls, and the data folder and port the server is
// started with.
import { Activity, Database, FolderOpen, Save, Settings } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { usePostgresqlPage } from "@/hooks/use-postgresql-page";
import { openPath } from "@/lib/path-actions";
import { portFromText } from "@/lib/relational-page";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { ServerControls } from "./server-controls";

export function PostgresqlPage({
  serviceData,
  selectedEnvironment,
}: {
  serviceData: ServiceData;
  selectedEnvironment: PageEnvironment;
}) {
  const page = usePostgresqlPage(serviceData, selectedEnvironment.id);
  const { acting, busy, isRunning } = page;
  if (!page.active) {
    return (
      <PageCard>
        <PageCardBody className="text-center text-sm text-muted">服务未激活，请先激活服务后再进行配置</PageCardBody>
      </PageCard>
    );
  }
  return (
    <>
      <PageCard>
        <PageCardHeader
          icon={<Activity className="h-4 w-4" />}
          title="服务状态"
          action={isRunning ? <Badge tone="success">运行中</Badge> : <Badge>已停止</Badge>}
        />
        <PageCardBody>
          <ServerControls
            icons="play"
            busy={acting}
            disabled={{
              start: acting.start || isRunning || busy,
              stop: acting.stop || !isRunning || busy,
              restart: acting.restart || !isRunning || busy,
            }}
            onAction={(action) => void page.control(action)}
          />
        </PageCardBody>
      </PageCard>
      <PageCard>
        <PageCardHeader icon={<Settings className="h-4 w-4" />} title="服务配置" />
        <PageCardBody className="flex flex-col gap-4">
          <div className="flex flex-col gap-1.5">
            <label htmlFor="pg-data-path" className="flex items-center gap-1.5 text-sm font-medium">
              <Database className="h-4 w-4" /> 数据目录
            </label>
            <div className="flex gap-2">
              <Input
                id="pg-data-path"
                className="font-mono text-xs"
                placeholder="请输入数据目录路径"
                value={page.dataPathField}
                disabled={busy}
                onChange={(e) => page.setDataPathField(e.target.value)}
              />
              <Button size="sm" className="h-9 shrink-0 whitespace-nowrap" aria-label="保存数据目录" disabled={busy} onClick={() => void page.saveDataPath()}>
                <Save className="h-4 w-4" /> 保存
              </Button>
              <Button
                variant="outline"
                size="icon"
                className="h-9 w-9 shrink-0"
                title="打开数据目录"
                aria-label="打开数据目录"
                disabled={page.dataPathField === ""}
                onClick={() => openPath(page.dataPathField, "打开数据目录失败:", "打开数据目录失败")}
              >
                <FolderOpen className="h-4 w-4" />
              </Button>
            </div>
          </div>
          <div className="flex flex-col gap-1.5">
            <label htmlFor="pg-port" className="text-sm font-medium">
              端口
            </label>
            <div className="flex gap-2">
              <Input
                id="pg-port"
                type="number"
                className="max-w-40"
                placeholder="5432"
                value={page.portField === undefined ? "" : String(page.portField)}
                disabled={busy}
                onChange={(e) => page.setPortField(portFromText(e.target.value))}
              />
              <Button size="sm" className="h-9 shrink-0 whitespace-nowrap" aria-label="保存端口" disabled={busy} onClick={() => void page.savePort()}>
                <Save className="h-4 w-4" /> 保存
              </Button>
            </div>
          </div>
        </PageCardBody>
      </PageCard>
    </>
  );
}
