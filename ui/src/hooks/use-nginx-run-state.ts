// The Nginx page's run row: the run state (polled every 3 s while the record is active and
// names its configuration file) and the start, stop and restart actions.
import { useRef, useState } from "react";
import { pageConsole } from "@/lib/page-console";
import { NO_SERVER_ACTION, runServerAction, type ServerAction, type ServerFlags } from "@/lib/server-actions";
import { pollRunState } from "@/lib/service-card-state";
import { toast } from "@/lib/toast";
import type { ServiceData, ServiceStatus } from "@/types/records";
import { useSerialPolling } from "./use-serial-polling";

export const NGINX_STATUS_POLL_MS = 3000;

const TEXTS: Record<ServerAction, { ok: string; fail: string; console: string }> = {
  start: { ok: "Nginx 服务启动成功", fail: "启动失败", console: "启动 Nginx 服务失败:" },
  stop: { ok: "Nginx 服务停止成功", fail: "停止失败", console: "停止 Nginx 服务失败:" },
  restart: { ok: "Nginx 服务重启成功", fail: "重启失败", console: "重启 Nginx 服务失败:" },
};

export function useNginxRunState(serviceData: ServiceData, environmentId: string, enabled: boolean) {
  const [runState, setRunState] = useState<ServiceStatus>("unknown");
  const [acting, setActing] = useState<ServerFlags>(NO_SERVER_ACTION);
  const record = useRef(serviceData);
  record.current = serviceData;

  const refresh = async (live: () => boolean = () => true) => {
    try {
      const state = await pollRunState(environmentId, record.current);
      if (live() && state) setRunState(state);
    } catch (error) {
      pageConsole.error("检查服务状态失败:", error);
    }
  };
  useSerialPolling(refresh, NGINX_STATUS_POLL_MS, enabled, [environmentId]);

  const control = async (action: ServerAction) => {
    const texts = TEXTS[action];
    setActing((a) => ({ ...a, [action]: true }));
    try {
      const reply = await runServerAction(action, environmentId, record.current);
      if (reply.success) {
        toast.success(texts.ok);
        await refresh();
      } else {
        toast.error(reply.message || texts.fail);
      }
    } catch (error) {
      pageConsole.error(texts.console, error);
      toast.error(texts.fail);
    } finally {
      setActing((a) => ({ ...a, [action]: false }));
    }
  };

  return { runState, acting, control };
}
