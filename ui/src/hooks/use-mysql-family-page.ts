// The MySQL or MariaDB page's state: the settings read from the configuration command (the values
// the server uses), the run state from the status command (polled every second), and the card's
// actions.
import { useEffect, useMemo, useRef, useState } from "react";
import { pageConsole } from "@/lib/page-console";
import {
  engineName,
  mysqlFamilyActions,
  SETTING_KEYS,
  STATUS_POLL_MS,
  type MysqlFamilyConfig,
  type MysqlFamilyEngine,
} from "@/lib/relational-page";
import { NO_SERVER_ACTION, type ServerAction, type ServerFlags } from "@/lib/server-actions";
import { mergeStoredMetadata } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import type { ServiceData } from "@/types/records";
import { useSerialPolling } from "./use-serial-polling";

const ACTION_TEXTS: Record<ServerAction, [string, string]> = {
  start: ["服务启动成功", "启动 {Name} 服务失败: "],
  stop: ["服务已停止", "停止 {Name} 服务失败: "],
  restart: ["服务重启成功", "重启 {Name} 服务失败: "],
};

export type PathSetting = "data" | "log";
const PATH_TEXTS: Record<PathSetting, { ok: string; fail: string }> = {
  data: { ok: "数据目录设置成功", fail: "设置数据目录失败: " },
  log: { ok: "日志目录设置成功", fail: "设置日志目录失败: " },
};

export function useMysqlFamilyPage(engine: MysqlFamilyEngine, serviceData: ServiceData, environmentId: string) {
  const actions = useMemo(() => mysqlFamilyActions(engine), [engine]);
  const name = engineName(engine);
  const active = serviceData.status === "active";
  const [config, setConfig] = useState<MysqlFamilyConfig | undefined>();
  const [isRunning, setIsRunning] = useState(false);
  const [busy, setBusy] = useState(false);
  const [acting, setActing] = useState<ServerFlags>(NO_SERVER_ACTION);
  const record = useRef(serviceData);
  record.current = serviceData;

  const refreshStatus = async (live: () => boolean = () => true) => {
    const outcome = await actions.getStatus(environmentId, record.current);
    if (!live()) return;
    if (outcome.success) setIsRunning(outcome.value === true);
    else pageConsole.error("检查服务状态失败:", outcome.message);
  };

  // While the user types in the configuration file's field, a reload leaves that text alone.
  const editing = useRef(false);
  const takeConfig = (value: MysqlFamilyConfig) =>
    setConfig((shown) => (editing.current && shown ? { ...value, configPath: shown.configPath } : value));

  const loadConfig = async (from: ServiceData = record.current) => {
    if (from.status !== "active") return;
    setBusy(true);
    const outcome = await actions.getConfig(environmentId, from);
    if (outcome.success && outcome.value) takeConfig(outcome.value);
    else if (!outcome.success) toast.error(`加载 ${name} 配置失败: ${outcome.message}`);
    setBusy(false);
  };

  // A start may initialise the folder and a restart take a port saved meanwhile: what the
  // server uses is read again, quietly, when the run state changes and after a restart.
  const refreshConfig = async () => {
    if (record.current.status !== "active") return;
    const outcome = await actions.getConfig(environmentId, record.current);
    if (record.current.status !== "active") return;
    if (outcome.success && outcome.value) takeConfig(outcome.value);
    else if (!outcome.success) pageConsole.error(`加载 ${name} 配置失败:`, outcome.message);
  };
  const seenRunning = useRef(isRunning);
  useEffect(() => {
    if (seenRunning.current === isRunning) return;
    seenRunning.current = isRunning;
    void refreshConfig();
  }, [isRunning]);

  useEffect(() => {
    if (active) return void loadConfig();
    setConfig(undefined);
    setIsRunning(false);
  }, [active, environmentId]);
  // The first status comes at once, so a running server reads as running when the page opens.
  useSerialPolling(refreshStatus, STATUS_POLL_MS, active, [environmentId]);

  const control = async (action: ServerAction) => {
    if (!record.current.version) return;
    setActing((a) => ({ ...a, [action]: true }));
    const outcome = await actions[action](environmentId, record.current);
    if (outcome.success) {
      toast.success(`${name} ${ACTION_TEXTS[action][0]}`);
      void refreshStatus();
      if (action === "restart") void refreshConfig();
    } else {
      toast.error(ACTION_TEXTS[action][1].replace("{Name}", name) + outcome.message);
    }
    setActing((a) => ({ ...a, [action]: false }));
  };

  const savePath = async (which: PathSetting, path: string) => {
    const current = record.current;
    if (!current.version) return;
    setBusy(true);
    const outcome =
      which === "data"
        ? await actions.setDataPath(environmentId, current, path)
        : await actions.setLogPath(environmentId, current, path);
    if (outcome.success) {
      // The back end stored the value in the record's file; the page's copy takes it too,
      // so the reload below reads it and a later save does not write the old value back.
      const keys = SETTING_KEYS[engine];
      const stored = { [which === "data" ? keys.data : keys.log]: path };
      mergeStoredMetadata(environmentId, current.id, stored);
      toast.success(PATH_TEXTS[which].ok);
      setBusy(false);
      await loadConfig({ ...current, metadata: { ...(current.metadata ?? {}), ...stored } });
    } else {
      toast.error(PATH_TEXTS[which].fail + outcome.message);
      setBusy(false);
    }
  };

  const setEditing = (now: boolean) => {
    editing.current = now;
  };

  return { name, active, config, setConfig, setEditing, isRunning, busy, acting, control, savePath };
}
