// A scripted stand-in for the window shell, used in a plain browser and by tests. Each command
// is answered by a handler of the script; an unscripted command is rejected as the dispatcher
// rejects an unknown name.
import type { AppConfig } from "@/types/records";
import type { QuomaHost, WindowSize } from "./bridge";

export type FakeHandler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

export interface FakeHost extends QuomaHost {
  calls: FakeCall[];
  titles: string[];
  size: WindowSize;
  scale: number;
  openedUrls: string[];
  /** What the screen leaves for the window, in logical units. */
  workArea: WindowSize;
  colorSchemes: string[];
  /** Sends an event to every listener of that name. */
  emit(event: string, payload: unknown): void;
  script: Record<string, FakeHandler>;
}

/** The configuration a fresh install answers with; tests spread it and change what they need. */
export const DEFAULT_APP_CONFIG: AppConfig = {
  quomaFolder: "~/.quoma",
  autoStartAppOnLogin: false,
  autoActivateLastUsedEnvironmentOnAppStart: true,
  lastUsedEnvironmentId: null,
  lastUsedEnvironmentIds: [],
  stopAllServicesOnExit: false,
  terminalTool: "terminal",
  deactivateOtherEnvironmentsOnActivate: true,
};

/** Enough for the page to start in a plain browser: a default configuration and no environments. */
export function defaultFakeScript(): Record<string, FakeHandler> {
  let appConfig: unknown = DEFAULT_APP_CONFIG;
  return {
    get_app_config: () => ({ success: true, message: "获取配置成功", data: { appConfig } }),
    set_app_config: (args) => {
      appConfig = args?.appConfig;
      return { success: true, message: "保存配置成功", data: {} };
    },
    get_all_environments: () => ({ success: true, message: "", data: { environments: [] } }),
    get_environment_all_service_datas: () => ({ success: true, data: { serviceDatas: [] } }),
    get_system_info: () => ({
      cpu_usage: 12.5,
      cpu_count: 8,
      cpu_brand: "Fake CPU",
      memory_total: 16 * 1024 ** 3,
      memory_used: 6 * 1024 ** 3,
      disks: [{ total_space: 512 * 1024 ** 3, used_space: 200 * 1024 ** 3 }],
      network_interfaces: [],
      ip_addresses: ["127.0.0.1"],
    }),
    list_terminals: () => ({ success: true, message: "", data: { terminals: [] } }),
    get_ai_api_key: () => ({ success: true, message: "", data: { apiKey: null } }),
    set_ai_api_key: () => ({ success: true, message: "", data: null }),
  };
}

export function createFakeHost(script: Record<string, FakeHandler> = defaultFakeScript()): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const host: FakeHost = {
    calls: [],
    titles: [],
    size: { width: 1200, height: 800 },
    scale: 1,
    openedUrls: [],
    workArea: { width: 4096, height: 4096 },
    colorSchemes: [],
    script,
    async invoke(command, args) {
      const argObject = args as Record<string, unknown> | undefined;
      host.calls.push({ command, args: argObject });
      const handler = host.script[command];
      if (!handler) throw new Error(`Command ${command} not found`);
      return handler(argObject);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    emit(event, payload) {
      listeners.get(event)?.forEach((handler) => handler(payload));
    },
    window: {
      async setTitle(title) {
        host.titles.push(title);
      },
      async innerSize() {
        return {
          width: host.size.width * host.scale,
          height: host.size.height * host.scale,
        };
      },
      async scaleFactor() {
        return host.scale;
      },
      async setSize(width, height) {
        host.size = { width, height };
      },
      async openUrl(url) {
        host.openedUrls.push(url);
      },
      async workArea() {
        return host.workArea;
      },
      async setColorScheme(scheme) {
        host.colorSchemes.push(scheme);
      },
    },
  };
  return host;
}
