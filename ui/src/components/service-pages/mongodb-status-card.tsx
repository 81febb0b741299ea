import { Activity, Database, PowerOff, TriangleAlert } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import type { ServerAction, ServerFlags } from "@/lib/server-actions";
import type { ServiceStatus } from "@/types/records";
import { ServerControls } from "./server-controls";

function RunBadge({ state }: { state: ServiceStatus }) {
  if (state === "running") {
    return (
      <Badge tone="success">
        <Activity className="h-3 w-3" /> 运行中
      </Badge>
    );
  }
  if (state === "stopped") {
    return (
      <Badge>
        <PowerOff className="h-3 w-3" /> 已停止
      </Badge>
    );
  }
  if (state === "unknown") {
    return (
      <Badge tone="warning">
        <TriangleAlert className="h-3 w-3" /> 状态未知
      </Badge>
    );
  }
  return null;
}

export function MongodbStatusCard({
  runState,
  withButtons,
  busy,
  onAction,
}: {
  runState: ServiceStatus;
  withButtons: boolean;
  busy: ServerFlags;
  onAction: (action: ServerAction) => void;
}) {
  const running = runState === "running";
  return (
    <PageCard>
      <PageCardHeader
        icon={<Database className="h-4 w-4" />}
        title="MongoDB 服务状态"
        action={<RunBadge state={runState} />}
      />
      {withButtons && (
        <PageCardBody>
          <ServerControls
            icons="power"
            busy={busy}
            disabled={{ start: busy.start || running, stop: busy.stop || !running, restart: busy.restart }}
            onAction={onAction}
          />
        </PageCardBody>
      )}
      {!withButtons && <div className="h-4" />}
    </PageCard>
  );
}
