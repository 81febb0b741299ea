// The MongoDB page's record state: whether it is initialised, the server's run state, the
// configuration file with the values read from it, and the status card's and tools' actions.
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/command-log";
import { mongodbActions } from "@/lib/mongodb-actions";
import type { ParsedMongodbConfig } from "@/lib/mongodb-config";
import { STATUS_POLL_MS, textOf } from "@/lib/mongodb-page";
import { pageConsole } from "@/lib/page-console";
import { pollRunState } from "@/lib/service-card-state";
import { updateServiceData } from "@/lib/service-data-update";
import { NO_SERVER_ACTION, runServerAction, type ServerAction, type ServerFlags } from "@/lib/server-actions";
import { toast } from "@/lib/toast";
import type { ServiceData, ServiceStatus } from "@/types/records";
import { useSerialPolling } from "./use-serial-polling";

const ACTION_TEXTS: Record<ServerAction, { ok: string; fail: string }> = {
  start: { ok: "MongoDB 服务启动成功", fail: "启动 MongoDB 服务失败: " },
  stop: { ok: "MongoDB 服务已停止", fail: "停止 MongoDB 服务失败: " },
  restart: { ok: "MongoDB 服务重启成功", fail: "重启 MongoDB 服务失败: " },
};

const TOOLS = {
  compass: { call: mongodbActions.openMongoDBCompass, ok: "MongoDB Compass 已打开", fail: "打开 MongoDB Compass 失败" },
  shell: { call: mongodbActions.openMongoDBShell, ok: "Mongo Shell 已打开", fail: "打开 Mongo Shell 失败" },
};

export function useMongodbPage(serviceData: ServiceData, environmentId: string) {
  const active = serviceData.status === "active";
  const storedPath = textOf(serviceData.metadata, "MONGODB_CONFIG");
  const [pathField, setPathField] = useState(storedPath);
  const [config, setConfig] = useState<ParsedMongodbConfig | undefined>();
  const [runState, setRunState] = useState<ServiceStatus>("unknown");
  const [initialized, setInitialized] = useState<boolean | undefined>();
  const [configBusy, setConfigBusy] = useState(false);
  const [busy, setBusy] = useState<ServerFlags>(NO_SERVER_ACTION);
  // Flows that outlive a render send the record as it is when they run.
  const record = useRef(serviceData);
  record.current = serviceData;
  const ready = active && initialized === true;

  useEffect(() => setPathField(storedPath), [storedPath]);

  useEffect(() => {
    if (!active) return;
    let live = true;
    mongodbActions.checkMongoDBInitialized(environmentId, record.current).then(
      (reply) => live && reply.success && reply.data && setInitialized(reply.data.initialized),
      (error: unknown) => pageConsole.error("检查初始化状态失败:", error),
    );
    return () => {
      live = false;
    };
  }, [active, environmentId]);

  const loadConfig = async (from: ServiceData = record.current) => {
    if (from.status !== "active") return;
    setConfigBusy(true);
    try {
      const parsed = await mongodbActions.getMongodbConfig(environmentId, from);
      if (parsed) setConfig(parsed);
    } catch (error) {
      toast.error(`加载 MongoDB 配置失败: ${errorText(error)}`);
    } finally {
      setConfigBusy(false);
    }
  };

  useEffect(() => {
    if (ready) return void loadConfig();
    setConfig(undefined);
    setRunState("unknown");
  }, [ready, environmentId]);

  const refreshStatus = async (live: () => boolean = () => true) => {
    try {
      const state = await pollRunState(environmentId, record.current);
      if (live() && state) setRunState(state);
    } catch (error) {
      pageConsole.error("检查服务状态失败:", error);
    }
  };
  useSerialPolling(refreshStatus, STATUS_POLL_MS, ready, [environmentId], { immediate: false });

  const control = async (action: ServerAction) => {
    if (!record.current.version) return;
    const texts = ACTION_TEXTS[action];
    setBusy((b) => ({ ...b, [action]: true }));
    try {
      const reply = await runServerAction(action, environmentId, record.current);
      if (reply.success) {
        toast.success(texts.ok);
        void refreshStatus();
      } else {
        toast.error(texts.fail + reply.message);
      }
    } catch (error) {
      toast.error(texts.fail + errorText(error));
    } finally {
      setBusy((b) => ({ ...b, [action]: false }));
    }
  };

  const savePath = async () => {
    const current = record.current;
    if (!current.version) return;
    if (pathField === "") {
      toast.error("配置文件路径不能为空");
      return;
    }
    setConfigBusy(true);
    try {
      const saved = await updateServiceData(current.id, { metadata: { MONGODB_CONFIG: pathField } });
      if (saved) {
        toast.success("配置文件路径设置成功");
        await loadConfig(saved);
      } else {
        toast.error("设置配置文件路径失败");
      }
    } catch (error) {
      toast.error(`设置配置文件路径失败: ${errorText(error)}`);
    } finally {
      setConfigBusy(false);
    }
  };

  const openTool = async (tool: keyof typeof TOOLS) => {
    const { call, ok, fail } = TOOLS[tool];
    try {
      const reply = await call(environmentId, record.current);
      if (reply.success) toast.success(ok);
      else toast.error(reply.message || fail);
    } catch (error) {
      toast.error(`${fail}: ${errorText(error)}`);
    }
  };

  return {
    active,
    initialized,
    running: runState === "running",
    runState,
    storedPath,
    pathField,
    setPathField,
    config,
    configBusy,
    busy,
    control,
    savePath,
    openTool,
    /** After an initialisation: the saved record's configuration, when the save returned it. */
    initialisedWith: (saved: ServiceData | undefined) => {
      // A first initialisation loads the configuration as the page turns ready; a reset
      // leaves it ready, so the new file is read here.
      if (initialized === true && saved) void loadConfig(saved);
      setInitialized(true);
    },
  };
}
