// A small stateful back end for page tests: configuration, environments with their service
// records, installed versions, download tasks and the servers (./fake-servers), answered the
// way the real commands answer them.
import { DEFAULT_APP_CONFIG, type FakeHandler, type FakeHost } from "@/lib/fake-host";
import type { AppConfig, Environment, PageEnvironment, ServiceData } from "@/types/records";
import type { DownloadTask } from "@/types/downloads";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useSettingsStore } from "@/stores/settings-store";
import { freshMongodb, serverScript, type FakeMongodb } from "./fake-servers";
import { useFakeHost } from "./reset";

export const T = "2026-01-01T00:00:00.000Z";

export const baseConfig: AppConfig = { ...DEFAULT_APP_CONFIG, quomaFolder: "/tmp/q" };

export function env(id: string, status: "active" | "inactive" = "inactive", extra: Partial<Environment> = {}): Environment {
  return { id, name: `环境 ${id}`, status, createdAt: T, updatedAt: T, ...extra };
}

export function record(
  id: string,
  type: ServiceData["type"],
  version = "1.0.0",
  status: "active" | "inactive" = "inactive",
  extra: Partial<ServiceData> = {},
): ServiceData {
  return { id, name: type, type, version, status, createdAt: T, updatedAt: T, ...extra };
}

export interface FakeBackend {
  host: FakeHost;
  config: AppConfig;
  environments: Map<string, Environment>;
  services: Map<string, ServiceData[]>;
  installed: Set<string>;
  tasks: Map<string, DownloadTask>;
  /** Ids of the records whose server runs. */
  running: Set<string>;
  /** By record id: the folders of a server's data its removal takes (get_removal_data_folders). */
  dataFolders: Map<string, string[]>;
  mongodb: FakeMongodb;
  keychain: { apiKey: string | null };
  /** Each call as "command target". */
  calls(): string[];
}

const ok = (data: unknown = null, message = "ok") => ({ success: true, message, data });

export function task(status: DownloadTask["status"], progress: number): DownloadTask {
  return {
    id: "t",
    urls: [],
    current_url_index: 0,
    url: "",
    target_path: "",
    filename: "",
    total_size: 100,
    downloaded_size: progress,
    status,
    progress,
    error_message: null,
    failed_urls: [],
  };
}

export function fakeBackend(
  setup: {
    config?: Partial<AppConfig>;
    environments?: Environment[];
    services?: Record<string, ServiceData[]>;
    installed?: string[];
  } = {},
  overrides: Record<string, FakeHandler> = {},
): FakeBackend {
  const b: Omit<FakeBackend, "host" | "calls"> = {
    config: { ...baseConfig, ...setup.config },
    environments: new Map((setup.environments ?? []).map((e) => [e.id, { ...e }])),
    services: new Map(Object.entries(setup.services ?? {}).map(([k, v]) => [k, v.map((s) => ({ ...s }))])),
    installed: new Set(setup.installed ?? []),
    tasks: new Map(),
    running: new Set(),
    dataFolders: new Map(),
    mongodb: freshMongodb(),
    keychain: { apiKey: null },
  };
  const envArg = (a: Record<string, unknown> | undefined) => a?.environment as Environment;
  const sdArgs = (a: Record<string, unknown> | undefined) => ({
    environmentId: a?.environmentId as string,
    sd: a?.serviceData as ServiceData,
  });
  const setStatus = (id: string, status: "active" | "inactive") => {
    const e = b.environments.get(id);
    if (!e) throw new Error("环境不存在");
    e.status = status;
    return ok();
  };
  const setServiceStatus = (a: Record<string, unknown> | undefined, status: "active" | "inactive") => {
    const { environmentId, sd } = sdArgs(a);
    const list = b.services.get(environmentId) ?? [];
    const found = list.find((s) => s.id === sd.id);
    if (found) found.status = status;
    return { success: true, message: "ok", data: found ?? null };
  };
  const script: Record<string, FakeHandler> = {
    get_app_config: () => ok({ appConfig: b.config }),
    set_app_config: (a) => {
      b.config = { ...(a?.appConfig as AppConfig) };
      return ok({});
    },
    get_all_environments: () => ok({ environments: [...b.environments.values()] }),
    create_environment: (a) => {
      const { serviceDatas: _ignored, ...e } = envArg(a) as PageEnvironment;
      b.environments.set(e.id, e);
      return ok({ environment: e });
    },
    save_environment: (a) => {
      b.environments.set(envArg(a).id, { ...envArg(a) });
      return ok();
    },
    delete_environment: (a) => {
      b.environments.delete(envArg(a).id);
      return ok();
    },
    activate_environment: (a) => setStatus(envArg(a).id, "active"),
    deactivate_environment: (a) => setStatus(envArg(a).id, "inactive"),
    get_environment_all_service_datas: (a) => ({
      success: true,
      data: { serviceDatas: b.services.get(a?.environmentId as string) ?? [] },
    }),
    create_service_data: (a) => {
      const environmentId = a?.environmentId as string;
      const request = a?.request as ServiceData;
      const created = { ...request, status: "inactive" as const, createdAt: T, updatedAt: T };
      b.services.set(environmentId, [...(b.services.get(environmentId) ?? []), created]);
      return { success: true, message: "ok", data: { serviceData: created } };
    },
    save_service_data: (a) => {
      const { environmentId, sd } = sdArgs(a);
      const list = b.services.get(environmentId) ?? [];
      const fields = a?.fields as string[] | undefined;
      if (!fields) {
        b.services.set(environmentId, list.map((s) => (s.id === sd.id ? { ...sd } : s)));
        return ok();
      }
      // As the back end does: only the named fields go into the stored record.
      const stored = list.find((s) => s.id === sd.id);
      if (!stored) return { success: false, message: `服务数据不存在: ${sd.name} ${sd.version}` };
      const saved: ServiceData = { ...stored, metadata: { ...(stored.metadata ?? {}) }, updatedAt: sd.updatedAt };
      for (const field of fields) {
        if (field === "name") saved.name = sd.name;
        else if (field === "sort") saved.sort = sd.sort;
        else if (field.startsWith("metadata.")) {
          const key = field.slice("metadata.".length);
          if (sd.metadata && key in sd.metadata) saved.metadata![key] = sd.metadata[key];
          else delete saved.metadata![key];
        }
      }
      b.services.set(environmentId, list.map((s) => (s.id === sd.id ? saved : s)));
      return { success: true, message: "服务保存成功", data: { serviceData: { ...saved } } };
    },
    get_removal_data_folders: (a) => {
      const environmentId = a?.environmentId as string;
      const one = a?.serviceData as ServiceData | undefined;
      const records = one ? [one] : (b.services.get(environmentId) ?? []);
      return ok({ dataFolders: records.flatMap((sd) => b.dataFolders.get(sd.id) ?? []) });
    },
    delete_service_data: (a) => {
      const { environmentId, sd } = sdArgs(a);
      b.services.set(environmentId, (b.services.get(environmentId) ?? []).filter((s) => s.id !== sd.id));
      return ok();
    },
    active_service_data: (a) => setServiceStatus(a, "active"),
    deactive_service_data: (a) => setServiceStatus(a, "inactive"),
    get_ai_api_key: () => ok({ apiKey: b.keychain.apiKey }),
    set_ai_api_key: (a) => {
      b.keychain.apiKey = (a?.apiKey as string | null) ?? null;
      return ok();
    },
    quit_app: () => ({ success: true, message: "ok" }),
    open_in_file_manager: () => ok(),
    ...overrides,
  };
  for (const type of ["nodejs", "python", "mysql", "mariadb", "postgresql", "mongodb", "nginx"]) {
    script[`check_${type}_installed`] ??= (a) => ok({ installed: b.installed.has(`${type} ${String(a?.version)}`) });
    script[`get_${type}_download_progress`] ??= (a) =>
      ok({ task: b.tasks.get(`${type} ${String(a?.version)}`) ?? null });
  }
  let host: FakeHost | undefined;
  for (const [name, handler] of Object.entries(serverScript(b, (event, payload) => host?.emit(event, payload)))) {
    script[name] ??= handler;
  }
  host = useFakeHost(script);
  return {
    ...b,
    host,
    get config() {
      return b.config;
    },
    calls: () => callTargets(host),
  } as FakeBackend;
}

/** Each call as "command target", the target being the environment, record or version it concerns. */
export function callTargets(host: FakeHost): string[] {
  return host.calls.map(({ command, args }) => {
    const target =
      (args?.environment as Environment | undefined)?.id ??
      (args?.serviceData as ServiceData | undefined)?.id ??
      args?.environmentId ??
      args?.version;
    return target === undefined ? command : `${command} ${String(target)}`;
  });
}

/** Loads the page's copies as start-up would, without running it. */
export function loadPage(backend: FakeBackend, selectedEnvironmentId = ""): void {
  useSettingsStore.setState({ systemSettings: { ...backend.config }, appSettings: {} });
  useEnvironmentStore.setState({
    environments: [...backend.environments.values()].map((e) => ({
      ...e,
      serviceDatas: (backend.services.get(e.id) ?? []).map((s) => ({ ...s })),
    })),
    selectedEnvironmentId,
    selectedServiceDataId: "",
  });
}
