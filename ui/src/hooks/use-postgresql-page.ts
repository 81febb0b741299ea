// The PostgreSQL page's state: the data folder and port the server is started with, the run
// state polled every second, and the card's actions.
import { useEffect, useRef, useState } from "react";
import { postgresqlActions, STATUS_POLL_MS, type PostgresqlConfig } from "@/lib/relational-page";
import { NO_SERVER_ACTION, type ServerAction, type ServerFlags } from "@/lib/server-actions";
import { mergeStoredMetadata } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import type { Metadata, ServiceData } from "@/types/records";
import { useSerialPolling } from "./use-serial-polling";

const DEFAULT_PORT = 5432;

const RUN = {
  start: postgresqlActions.startPostgresqlService,
  stop: postgresqlActions.stopPostgresqlService,
  restart: postgresqlActions.restartPostgresqlService,
};

const ACTION_TEXTS: Record<ServerAction, [string, string]> = {
  start: ["PostgreSQL 服务启动成功", "启动失败: "],
  stop: ["PostgreSQL 服务停止成功", "停止失败: "],
  restart: ["PostgreSQL 服务重启成功", "重启失败: "],
};

/** The port a start passes: PGPORT when it is a whole number, else the server's default. */
function startPort(record: ServiceData): number {
  const port = record.metadata?.PGPORT;
  return typeof port === "number" && Number.isInteger(port) ? port : DEFAULT_PORT;
}

export function usePostgresqlPage(serviceData: ServiceData, environmentId: string) {
  const active = serviceData.status === "active";
  const [config, setConfig] = useState<PostgresqlConfig | undefined>();
  const [isRunning, setIsRunning] = useState(false);
  const [dataPathField, setDataPathField] = useState("");
  // Shows the port the server will use from the first frame on, also while the configuration
  // loads or when it cannot be read; the configuration's answer replaces it.
  const [portField, setPortField] = useState<number | undefined>(() => startPort(serviceData));
  const [busy, setBusy] = useState(false);
  const [acting, setActing] = useState<ServerFlags>(NO_SERVER_ACTION);
  const record = useRef(serviceData);
  record.current = serviceData;

  const refreshStatus = async (live: () => boolean = () => true) => {
    if (record.current.status !== "active") return;
    const outcome = await postgresqlActions.getPostgresqlServiceStatus(environmentId, record.current);
    if (live() && outcome.success) setIsRunning(outcome.value === true);
  };

  const loadConfig = async () => {
    if (record.current.status !== "active") return;
    setBusy(true);
    const outcome = await postgresqlActions.getPostgresqlConfig(environmentId, record.current);
    if (outcome.success && outcome.value) {
      setConfig(outcome.value);
      setDataPathField(outcome.value.dataPath);
      setPortField(outcome.value.port);
    } else if (!outcome.success) {
      toast.error(`加载 PostgreSQL 配置失败: ${outcome.message}`);
    }
    setBusy(false);
  };

  useEffect(() => {
    if (active) return void loadConfig();
    setConfig(undefined);
    setIsRunning(false);
  }, [active, environmentId]);
  useSerialPolling(refreshStatus, STATUS_POLL_MS, active, [environmentId]);

  const control = async (action: ServerAction) => {
    setActing((a) => ({ ...a, [action]: true }));
    const outcome = await RUN[action](environmentId, record.current);
    if (outcome.success) {
      toast.success(ACTION_TEXTS[action][0]);
      void refreshStatus();
    } else {
      toast.error(ACTION_TEXTS[action][1] + outcome.message);
    }
    setActing((a) => ({ ...a, [action]: false }));
  };

  /** Sends one setting; on success the page's copy of the record takes the stored value. */
  const save = async (send: () => ReturnType<typeof postgresqlActions.setPostgresqlPort>, stored: Metadata, ok: string, apply: () => void) => {
    setBusy(true);
    const outcome = await send();
    if (outcome.success) {
      // The back end stored it in the record's file; a later start must send it too.
      mergeStoredMetadata(environmentId, record.current.id, stored);
      apply();
      toast.success(ok);
    } else {
      toast.error(`设置失败: ${outcome.message}`);
    }
    setBusy(false);
  };

  const saveDataPath = async () => {
    const path = dataPathField;
    if (!config || path === "") return;
    await save(() => postgresqlActions.setPostgresqlDataPath(environmentId, record.current, path), { PGDATA: path }, "数据目录设置成功", () =>
      setConfig((c) => c && { ...c, dataPath: path }),
    );
  };

  const savePort = async () => {
    const port = portField;
    if (!config || port === undefined || port === 0) return;
    await save(() => postgresqlActions.setPostgresqlPort(environmentId, record.current, port), { PGPORT: port }, "端口设置成功", () =>
      setConfig((c) => c && { ...c, port }),
    );
  };

  return {
    active,
    config,
    isRunning,
    busy,
    acting,
    dataPathField,
    setDataPathField,
    portField,
    setPortField,
    control,
    saveDataPath,
    savePort,
  };
}
