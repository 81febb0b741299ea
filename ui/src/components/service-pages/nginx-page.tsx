// Nginx: the configuration file the server is started with, kept in the record's NGINX_CONF.
import { Info, Play, RefreshCw, Server, Square } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Hint } from "@/components/ui/hint";
import { Input } from "@/components/ui/input";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { useNginxRunState } from "@/hooks/use-nginx-run-state";
import { pageConsole } from "@/lib/page-console";
import { updateServiceData } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import type { ServerAction } from "@/lib/server-actions";
import type { PageEnvironment, ServiceData } from "@/types/records";

const confOf = (record: ServiceData) => {
  const value = record.metadata?.NGINX_CONF;
  return typeof value === "string" ? value : "";
};

const RUN_BUTTONS: { action: ServerAction; label: string; busyLabel: string; Icon: typeof Play }[] = [
  { action: "start", label: "启动", busyLabel: "启动中...", Icon: Play },
  { action: "stop", label: "停止", busyLabel: "停止中...", Icon: Square },
  { action: "restart", label: "重启", busyLabel: "重启中...", Icon: RefreshCw },
];

/** Start, stop and restart, shown once the run state of a configured record is known. */
function RunRow({ serviceData, environmentId }: { serviceData: ServiceData; environmentId: string }) {
  const { runState, acting, control } = useNginxRunState(serviceData, environmentId, true);
  if (runState === "unknown") return null;
  const running = runState === "running";
  const anyActing = acting.start || acting.stop || acting.restart;
  const disabled: Record<ServerAction, boolean> = {
    start: anyActing || running,
    stop: anyActing || runState === "stopped",
    restart: anyActing || !running,
  };
  return (
    <div className="flex flex-wrap gap-2 border-t border-divider pt-3">
      {RUN_BUTTONS.map(({ action, label, busyLabel, Icon }) => (
        <Button
          key={action}
          size="sm"
          variant={action === "start" ? "default" : "outline"}
          disabled={disabled[action]}
          onClick={() => void control(action)}
        >
          {acting[action] ? <RefreshCw className="h-4 w-4 animate-spin" /> : <Icon className="h-4 w-4" />}
          {acting[action] ? busyLabel : label}
        </Button>
      ))}
    </div>
  );
}

export function NginxPage({
  serviceData,
  selectedEnvironment,
}: {
  serviceData: ServiceData;
  selectedEnvironment: PageEnvironment;
}) {
  const [confPath, setConfPath] = useState(() => confOf(serviceData));
  const [saving, setSaving] = useState(false);
  const active = serviceData.status === "active";
  const runnable = active && confOf(serviceData) !== "";
  useEffect(() => setConfPath(confOf(serviceData)), [serviceData]);

  const save = async () => {
    setSaving(true);
    const text = confPath;
    try {
      if (await updateServiceData(serviceData.id, { metadata: { NGINX_CONF: text } })) {
        setConfPath(text);
        toast.success("配置文件路径设置成功");
      } else {
        toast.error("配置文件路径设置失败");
      }
    } catch (error) {
      pageConsole.error("设置配置文件路径失败:", error);
      toast.error("配置文件路径设置失败");
    } finally {
      setSaving(false);
    }
  };

  const fieldDisabled = saving || !active;
  return (
    <PageCard>
      <PageCardHeader icon={<Server className="h-4 w-4" />} title="Nginx 配置" />
      <PageCardBody className="space-y-2">
        <div className="flex items-center gap-1.5 text-sm font-medium">
          配置文件路径
          <Hint trigger={<Info className="h-3.5 w-3.5 text-muted" aria-label="说明" />}>
            设置 Nginx 配置文件路径 (nginx.conf)
          </Hint>
        </div>
        <div className="text-xs text-muted">默认为安装目录下的 conf/nginx.conf</div>
        <div className="flex gap-2">
          <Input
            className="text-ellipsis"
            title={confPath}
            aria-label="配置文件路径"
            placeholder="配置文件路径"
            value={confPath}
            disabled={fieldDisabled}
            onChange={(e) => setConfPath(e.target.value)}
          />
          <Button
            size="sm"
            className="h-9 shrink-0 whitespace-nowrap"
            disabled={fieldDisabled || confPath === ""}
            onClick={() => void save()}
          >
            {saving ? "设置中..." : "设置"}
          </Button>
        </div>
        {runnable && <RunRow serviceData={serviceData} environmentId={selectedEnvironment.id} />}
      </PageCardBody>
    </PageCard>
  );
}
