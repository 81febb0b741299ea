// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useEnvironmentStore } from "@/stores/environment-store";
import { useSettingsStore } from "@/stores/settings-store";
import { env, fakeBackend, loadPage, record } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import { APP_SETTINGS_STORAGE_KEY } from "@/types/app-settings";
import type { FakeHandler } from "./fake-host";
import {
  applyDataRoot,
  loadAiFields,
  loadInstalledServices,
  pickDataRoot,
  quitApplication,
  saveAiSettings,
} from "./settings-actions";
import { toast } from "./toast";

vi.mock("./toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const fields = {
  provider: "deepseek" as const,
  baseUrl: "https://api.deepseek.com/v1",
  model: "deepseek-chat",
  enabled: true,
  apiKey: "sk-secret",
};

describe("settings dialog flows", () => {
  beforeEach(() => {
    resetPage();
    for (const fn of Object.values(toast)) vi.mocked(fn).mockClear();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });

  it("loads the stored fields with defaults and the key from the keychain", async () => {
    const backend = fakeBackend();
    loadPage(backend);
    backend.keychain.apiKey = "sk-1";
    useSettingsStore.setState({ appSettings: { ai: { model: "gpt-4" } } });
    expect(await loadAiFields()).toEqual({
      provider: "openai",
      baseUrl: "https://api.openai.com/v1",
      model: "gpt-4",
      enabled: false,
      apiKey: "sk-1",
    });
  });

  it.each<{ name: string; keychain: FakeHandler | undefined; saved: boolean; error?: string }>([
    { name: "every part succeeds", keychain: undefined, saved: true },
    {
      name: "the keychain refuses",
      keychain: () => ({ success: false, message: "保存 AI 密钥失败: 无密钥环", data: null }),
      saved: false,
      error: "保存设置失败: 保存 AI 密钥失败: 无密钥环",
    },
    {
      name: "the keychain call is rejected",
      keychain: () => Promise.reject(new Error("bridge gone")),
      saved: false,
      error: "保存设置失败: bridge gone",
    },
  ])("save: $name", async ({ keychain, saved, error }) => {
    const backend = fakeBackend({}, keychain ? { set_ai_api_key: keychain } : {});
    loadPage(backend);
    useSettingsStore.setState({ appSettings: { theme: "dark" } });
    expect(await saveAiSettings(fields)).toBe(saved);
    const stored = JSON.parse(localStorage.getItem(APP_SETTINGS_STORAGE_KEY)!);
    expect(stored).toEqual({
      theme: "dark",
      ai: { provider: "deepseek", baseUrl: "https://api.deepseek.com/v1", model: "deepseek-chat", enabled: true },
    });
    expect(localStorage.getItem(APP_SETTINGS_STORAGE_KEY)).not.toContain("sk-secret");
    expect(backend.host.calls.find((c) => c.command === "set_ai_api_key")?.args).toEqual({ apiKey: "sk-secret" });
    if (saved) {
      expect(toast.success).toHaveBeenCalledWith("设置已保存");
      expect(backend.keychain.apiKey).toBe("sk-secret");
    } else {
      expect(toast.success).not.toHaveBeenCalled();
      expect(toast.error).toHaveBeenCalledWith(error);
    }
  });

  it("an emptied key removes it from the keychain", async () => {
    const backend = fakeBackend();
    loadPage(backend);
    backend.keychain.apiKey = "old";
    await saveAiSettings({ ...fields, apiKey: "" });
    expect(backend.keychain.apiKey).toBeNull();
  });

  it.each([
    {
      name: "another folder while an environment is active: refused, naming it",
      path: "/data/new",
      active: true,
      written: false,
      toasts: [["error", "无法迁移数据，以下环境正在运行中: 环境 A, 环境 C。请先停止所有环境。"]],
    },
    {
      name: "another folder, nothing active: moved",
      path: "/data/new",
      active: false,
      written: true,
      toasts: [["info", "正在迁移数据到新路径..."], ["success", "文件夹路径已更新，数据已迁移完成"]],
    },
    {
      name: "the same folder: confirmed even while active",
      path: "/tmp/q",
      active: true,
      written: true,
      toasts: [["success", "文件夹路径已确认"]],
    },
  ] as const)("data root: $name", async ({ path, active, written, toasts }) => {
    const backend = fakeBackend({
      environments: [env("A", active ? "active" : "inactive"), env("B"), env("C", active ? "active" : "inactive")],
    });
    loadPage(backend);
    await applyDataRoot(path);
    expect(backend.calls().includes("set_app_config")).toBe(written);
    expect(backend.config.quomaFolder).toBe(written ? path : "/tmp/q");
    const shown = (["info", "success", "error"] as const).flatMap((kind) =>
      vi.mocked(toast[kind]).mock.calls.map(([text]) => [kind, text]),
    );
    expect(shown.sort()).toEqual([...toasts].map((t) => [...t]).sort());
  });

  it("data root: after a move the page's records are read again, naming the new root", async () => {
    const before = record("p", "postgresql", "15.6", "inactive", { metadata: { PGDATA: "/tmp/q/envs/A/postgresql/15.6/data" } });
    const backend = fakeBackend({ environments: [env("A")], services: { A: [before] } });
    loadPage(backend);
    backend.host.script.set_app_config = (a) => {
      backend.services.set("A", [{ ...before, metadata: { PGDATA: "/data/new/envs/A/postgresql/15.6/data" } }]);
      return { success: true, message: "ok", data: { appConfig: (a as { appConfig: unknown }).appConfig } };
    };
    await applyDataRoot("/data/new");
    const page = useEnvironmentStore.getState().environments[0]!.serviceDatas;
    expect(page.map((sd) => sd.metadata?.PGDATA)).toEqual(["/data/new/envs/A/postgresql/15.6/data"]);
  });

  it("data root: the back end's refusal of a nested folder is shown and nothing changes", async () => {
    const message = "设置应用配置失败: 新 .quoma 目录不能位于旧目录的 services 或 envs 文件夹内: /tmp/q/envs/x";
    const backend = fakeBackend({}, { set_app_config: () => ({ success: false, message, data: {} }) });
    loadPage(backend);
    await applyDataRoot("/tmp/q/envs/x");
    expect(toast.error).toHaveBeenCalledWith(message);
    expect(toast.success).not.toHaveBeenCalled();
    expect(useSettingsStore.getState().systemSettings?.quomaFolder).toBe("/tmp/q");
  });

  it("data root: a move whose shell profiles still name the old root says what is left to do", async () => {
    const why = "环境变量块损坏: \"/home/u/.bashrc\" 第 3 行";
    const backend = fakeBackend({}, {
      set_app_config: () => ({ success: true, message: "设置应用配置成功，但…", data: { shellProfiles: why } }),
    });
    loadPage(backend);
    await applyDataRoot("/data/new");
    expect(toast.success).toHaveBeenCalledWith("文件夹路径已更新，数据已迁移完成");
    expect(toast.warning).toHaveBeenCalledWith(`终端配置未能改为新数据目录，请重新激活环境: ${why}`);
  });

  it("data root: a move shows the back end's progress and refuses a second move until it ends", async () => {
    let finish: (reply: unknown) => void = () => {};
    const backend = fakeBackend({}, { set_app_config: () => new Promise((resolve) => (finish = resolve)) });
    loadPage(backend);
    const moving = applyDataRoot("/data/new");
    await vi.waitFor(() => expect(backend.calls()).toContain("set_app_config"));
    expect(useSettingsStore.getState().dataRootMove).toEqual({ copied: 0, total: 0 });
    backend.host.emit("data-root-move-progress", { copied: 512, total: 2048 });
    expect(useSettingsStore.getState().dataRootMove).toEqual({ copied: 512, total: 2048 });

    await applyDataRoot("/data/other");
    expect(toast.error).toHaveBeenCalledWith("数据正在迁移中，请等待迁移完成");
    expect(backend.calls().filter((c) => c === "set_app_config")).toHaveLength(1);

    finish({ success: false, message: "设置应用配置失败: 迁移 envs 文件夹失败: No space left on device", data: {} });
    await moving;
    expect(useSettingsStore.getState().dataRootMove).toBeNull();
    expect(toast.error).toHaveBeenCalledWith("设置应用配置失败: 迁移 envs 文件夹失败: No space left on device");
    backend.host.emit("data-root-move-progress", { copied: 1, total: 1 });
    expect(useSettingsStore.getState().dataRootMove).toBeNull();
    expect(useSettingsStore.getState().systemSettings?.quomaFolder).toBe("/tmp/q");
  });

  it("data root picker: a cancelled dialog does nothing; a rejection is reported", async () => {
    const backend = fakeBackend({}, { open_folder_dialog: () => ({ success: false, message: "取消", data: null }) });
    loadPage(backend);
    await pickDataRoot();
    expect(backend.host.calls.map((c) => c.command)).toEqual(["open_folder_dialog"]);
    expect(backend.host.calls[0]!.args).toEqual({ title: "选择 .quoma 数据文件夹", defaultPath: "/tmp/q" });
    backend.host.script.open_folder_dialog = () => Promise.reject(new Error("no portal"));
    await pickDataRoot();
    expect(toast.error).toHaveBeenCalledWith("选择文件夹失败");
  });

  it.each([
    { stopAll: true, stopped: ["stop_nginx_service n1", "stop_mysql_service m2"] },
    { stopAll: false, stopped: [] },
  ])("quit with stopAllServicesOnExit $stopAll stops only running servers, then quits", async ({ stopAll, stopped }) => {
    const backend = fakeBackend({
      config: { stopAllServicesOnExit: stopAll },
      environments: [env("A", "active"), env("B")],
      services: {
        A: [record("n1", "nginx"), record("c1", "custom"), record("g1", "mongodb")],
        B: [record("m2", "mysql"), record("p2", "postgresql"), record("j2", "nodejs")],
      },
    });
    backend.running.add("n1");
    backend.running.add("m2");
    loadPage(backend);
    await quitApplication();
    const calls = backend.calls();
    expect(calls.filter((c) => c.startsWith("stop_"))).toEqual(stopped);
    expect(calls.at(-1)).toBe("quit_app");
    if (!stopAll) expect(calls).toEqual(["quit_app"]);
    else expect(calls.filter((c) => c.includes("_status"))).toHaveLength(4);
  });

  it("quit: a server that cannot be stopped does not keep the application open", async () => {
    const backend = fakeBackend(
      { config: { stopAllServicesOnExit: true }, environments: [env("A")], services: { A: [record("n1", "nginx")] } },
      { get_nginx_service_status: () => Promise.reject(new Error("gone")) },
    );
    loadPage(backend);
    await quitApplication();
    expect(backend.calls().at(-1)).toBe("quit_app");
  });

  it("reads the installed versions and their sizes in order", async () => {
    fakeBackend(
      {},
      {
        get_all_installed_services: () => ({
          success: true,
          data: { services: [{ type: "nodejs", version: "v22.1.0", size: null, sizeFormatted: "计算中..." }, { type: "nginx", version: "1.26.2" }] },
        }),
        get_service_size: (a) =>
          a?.serviceType === "nodejs"
            ? { success: true, message: "", data: { size: 2048, sizeFormatted: "2.0 KB" } }
            : { success: false, message: "服务不存在", data: null },
      },
    );
    const rows = await loadInstalledServices();
    expect(rows.map((r) => [r.type, r.size, r.sizeFormatted])).toEqual([
      ["nodejs", 2048, "2.0 KB"],
      ["nginx", 0, ""],
    ]);
  });
});
