// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { APP_SETTINGS_STORAGE_KEY, defaultAppSettings } from "@/types/app-settings";
import type { AppConfig } from "@/types/records";
import { resolveAppSettings } from "@/lib/settings-storage";
import { DEFAULT_APP_CONFIG } from "@/lib/fake-host";
import { toast } from "@/lib/toast";
import { logMessages, resetPage, useFakeHost } from "@/test/reset";
import {
  initAppSettings,
  initSystemSettings,
  updateAppSettings,
  updateSystemSettings,
  useSettingsStore,
} from "./settings-store";

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

function prefersDark(dark: boolean) {
  window.matchMedia = vi.fn().mockImplementation((query: string) => ({
    matches: dark && query === "(prefers-color-scheme: dark)",
    media: query,
    addEventListener: vi.fn(),
    removeEventListener: vi.fn(),
  }));
}

function stored(): unknown {
  const text = localStorage.getItem(APP_SETTINGS_STORAGE_KEY);
  return text === null ? null : JSON.parse(text);
}

describe("stored page settings", () => {
  let consoleError: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    resetPage();
    prefersDark(true);
    consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    {
      name: "absent: an empty record, every reader takes the default",
      text: null,
      expected: {},
      consoleError: false,
    },
    { name: "not JSON: the defaults", text: "{not json", expected: defaultAppSettings, consoleError: true },
    { name: "JSON but not an object: the defaults", text: "[1,2]", expected: defaultAppSettings, consoleError: true },
    {
      name: "a partial record is kept as stored",
      text: '{"theme":"light","ai":{"model":"m"}}',
      expected: { theme: "light", ai: { model: "m" } },
      consoleError: false,
    },
    {
      name: "a stray access key is dropped",
      text: '{"ai":{"apiKey":"sk-1","enabled":true}}',
      expected: { ai: { enabled: true } },
      consoleError: false,
    },
  ])("$name", ({ text, expected, consoleError: logged }) => {
    if (text !== null) localStorage.setItem(APP_SETTINGS_STORAGE_KEY, text);
    const settings = initAppSettings();
    expect(settings).toEqual(expected);
    expect(useSettingsStore.getState().appSettings).toEqual(expected);
    expect(logMessages()).toContain("info 初始化应用设置完成");
    if (logged) {
      expect(consoleError).toHaveBeenCalledWith(
        "Failed to load app settings from localStorage:",
        expect.anything(),
      );
    } else {
      expect(consoleError).not.toHaveBeenCalled();
    }
  });

  it("first launch: theme follows the system, zh-CN, assistant off; the first change stores the whole record", () => {
    const settings = initAppSettings();
    expect(resolveAppSettings(settings)).toEqual(defaultAppSettings);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(stored()).toBeNull();

    updateAppSettings({ theme: "light" });
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(stored()).toEqual({ theme: "light" });
  });

  it("invalid stored text is overwritten by the next change", () => {
    localStorage.setItem(APP_SETTINGS_STORAGE_KEY, "garbage");
    initAppSettings();
    updateAppSettings({ language: "en-US" });
    expect(stored()).toEqual({ ...defaultAppSettings, language: "en-US" });
  });

  it("before loading, a change merges over the defaults", () => {
    updateAppSettings({ ai: { enabled: true } });
    expect(stored()).toEqual({ ...defaultAppSettings, ai: { ...defaultAppSettings.ai, enabled: true } });
  });

  it("never writes the access key", () => {
    initAppSettings();
    updateAppSettings({ ai: { enabled: true, apiKey: "sk-secret" } as never });
    expect(localStorage.getItem(APP_SETTINGS_STORAGE_KEY)).not.toContain("sk-secret");
  });
});

describe("system settings", () => {
  const config: AppConfig = { ...DEFAULT_APP_CONFIG, quomaFolder: "/home/u/.quoma" };

  beforeEach(() => {
    resetPage();
    vi.mocked(toast.error).mockClear();
    for (const m of ["debug", "info", "error"] as const) vi.spyOn(console, m).mockImplementation(() => {});
  });

  it("is not updated before it was loaded", async () => {
    const host = useFakeHost();
    expect(await updateSystemSettings({ stopAllServicesOnExit: true })).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith("系统设置未初始化，无法更新");
    expect(host.calls).toEqual([]);
  });

  it("get_app_config failing leaves it unset", async () => {
    useFakeHost({ get_app_config: () => ({ success: false, message: "读取失败", data: null }) });
    expect(await initSystemSettings()).toBeUndefined();
    expect(logMessages()).toContain("error 初始化系统设置失败");
    expect(useSettingsStore.getState().systemSettings).toBeUndefined();
  });

  it.each([
    { accepted: true, expected: { ...config, stopAllServicesOnExit: true } },
    { accepted: false, expected: config },
  ])("sends the whole record and keeps it only when accepted ($accepted)", async ({ accepted, expected }) => {
    const host = useFakeHost({
      get_app_config: () => ({ success: true, message: "", data: { appConfig: config } }),
      set_app_config: () => ({ success: accepted, message: accepted ? "" : "写入失败", data: null }),
    });
    await initSystemSettings();
    const reply = await updateSystemSettings({ stopAllServicesOnExit: true });
    expect(reply?.success).toBe(accepted);
    expect(host.calls.at(-1)).toEqual({
      command: "set_app_config",
      args: { appConfig: { ...config, stopAllServicesOnExit: true } },
    });
    expect(useSettingsStore.getState().systemSettings).toEqual(expected);
  });
});
