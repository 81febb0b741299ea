// @vitest-environment jsdom
import { cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "@/lib/toast";
import { NPM_REGISTRIES } from "@/lib/package-mirrors";
import { selectSelectedServiceData, useEnvironmentStore } from "@/stores/environment-store";
import { resetPage, useFakeHost } from "@/test/reset";
import { showServicePage } from "@/test/service-page";
import type { FakeHandler, FakeHost } from "@/lib/fake-host";
import type { Metadata, ServiceData } from "@/types/records";

// Waits are generous: the suite also runs on a loaded machine.
configure({ asyncUtilTimeout: 5000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const ok = (data: unknown = null) => ({ success: true, message: "ok", data });
const refused = { success: false, message: "磁盘已满", data: null };

function record(type: ServiceData["type"], metadata: Metadata, status: ServiceData["status"] = "active") {
  return { id: "s1", name: type, type, version: "1.0.0", status, metadata, createdAt: "t", updatedAt: "t" } as ServiceData;
}

const storedRecord = () => selectSelectedServiceData(useEnvironmentStore.getState());
const callsOf = (host: FakeHost, command: string) => host.calls.filter((c) => c.command === command);

/** A fresh page with a quiet console, answered by `script`. */
function freshPage(script: Record<string, FakeHandler>): FakeHost {
  resetPage();
  vi.clearAllMocks();
  for (const m of ["log", "debug", "info", "error"] as const) vi.spyOn(console, m).mockImplementation(() => {});
  return useFakeHost(script);
}

describe("custom service page", () => {
  let host: FakeHost;
  let saveReply: unknown;
  beforeEach(() => {
    saveReply = ok();
    host = freshPage({
      update_custom_service_paths: () => ok(),
      update_custom_service_env_vars: () => ok(),
      save_service_data: () => saveReply,
    });
  });
  afterEach(cleanup);

  it("sends the stored list as old, the normalised rows as new, then stores them", async () => {
    showServicePage(record("custom", { paths: ["/old"], envVars: {} }));
    fireEvent.change(screen.getByLabelText("路径 1"), { target: { value: "/opt/tool/bin" } });
    fireEvent.click(screen.getByText("添加路径"));
    fireEvent.change(screen.getByLabelText("路径 2"), { target: { value: "   " } });
    fireEvent.click(screen.getByText("添加路径"));
    fireEvent.change(screen.getByLabelText("路径 3"), { target: { value: " /x " } });
    fireEvent.click(screen.getAllByText("保存配置")[0]!);

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("路径配置已保存"));
    expect(callsOf(host, "update_custom_service_paths")[0]?.args).toMatchObject({
      environmentId: "E",
      oldPaths: ["/old"],
      paths: ["/opt/tool/bin", " /x "],
    });
    const saved = callsOf(host, "save_service_data")[0]?.args?.serviceData as ServiceData;
    expect(saved.metadata?.paths).toEqual(["/opt/tool/bin", " /x "]);
    // Only the list goes into the stored record: the page's copy of the rest may be stale.
    expect(callsOf(host, "save_service_data")[0]?.args?.fields).toEqual(["metadata.paths"]);
    expect(storedRecord()?.metadata?.paths).toEqual(["/opt/tool/bin", " /x "]);
    expect(screen.queryByDisplayValue("   ")).toBeNull();
  });

  it("after a save that the back end did not store, the next update still removes what the profiles hold", async () => {
    saveReply = refused;
    showServicePage(record("custom", { paths: [], envVars: { OLD: "1" } }));
    fireEvent.change(screen.getByLabelText("变量名 1"), { target: { value: "NEW" } });
    fireEvent.click(screen.getAllByText("保存配置")[1]!);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("保存到本地状态失败"));

    saveReply = ok();
    fireEvent.change(screen.getByLabelText("变量值 1"), { target: { value: "2" } });
    fireEvent.click(screen.getAllByText("保存配置")[1]!);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("环境变量配置已保存"));
    const updates = callsOf(host, "update_custom_service_env_vars").map((c) => c.args);
    expect(updates[0]).toMatchObject({ oldEnvVars: { OLD: "1" }, envVars: { NEW: "1" } });
    expect(updates[1]).toMatchObject({ oldEnvVars: { NEW: "1" }, envVars: { NEW: "2" } });
  });

  it.each([
    ["MY-VAR", "1", '无效的环境变量名: "MY-VAR"'],
    ["9X", "1", '无效的环境变量名: "9X"'],
  ])("refuses the variable %s=%s without calling the back end", async (key, value, message) => {
    showServicePage(record("custom", { paths: [], envVars: {} }));
    fireEvent.click(screen.getByText("添加环境变量"));
    fireEvent.change(screen.getByLabelText("变量名 1"), { target: { value: key } });
    fireEvent.change(screen.getByLabelText("变量值 1"), { target: { value } });
    fireEvent.click(screen.getAllByText("保存配置")[1]!);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(message));
    expect(callsOf(host, "update_custom_service_env_vars")).toEqual([]);
  });

  it("a failed update leaves the metadata alone and says why", async () => {
    host.script.update_custom_service_paths = () => ({ success: false, data: null });
    showServicePage(record("custom", { paths: ["/a"], envVars: {} }));
    fireEvent.click(screen.getAllByText("保存配置")[0]!);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("保存路径配置失败: 未知错误"));
    expect(callsOf(host, "save_service_data")).toEqual([]);
  });

  it("an inactive record shows its lists read-only", () => {
    showServicePage(record("custom", { paths: ["/a"], envVars: { K: "v" } }, "inactive"));
    expect((screen.getByDisplayValue("/a") as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByDisplayValue("K") as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByText("添加路径").closest("button") as HTMLButtonElement).disabled).toBe(true);
    for (const b of screen.getAllByText("保存配置")) expect((b as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByLabelText("删除")).toBeNull();
  });

  it("empty lists show the hints", () => {
    showServicePage(record("custom", {}));
    expect(screen.getByText('点击"添加路径"开始配置')).toBeTruthy();
    expect(screen.getByText('点击"添加环境变量"开始配置')).toBeTruthy();
  });
});

describe("Node.js and Python pages", () => {
  let host: FakeHost;
  let saveReply: unknown;
  beforeEach(() => {
    saveReply = ok();
    host = freshPage({
      set_npm_registry: (a) => ok({ registry: a?.registry }),
      set_npm_config_prefix: (a) => ok({ configPrefix: a?.configPrefix }),
      set_pip_index_url: () => refused,
      set_pip_trusted_host: (a) => ok({ trustedHost: a?.trustedHost }),
      save_service_data: () => saveReply,
    });
  });
  afterEach(cleanup);

  it("官方源 stores the official registry in the record and says so", async () => {
    showServicePage(record("nodejs", { NPM_CONFIG_REGISTRY: "https://old/" }));
    fireEvent.click(screen.getByText("官方源"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("设置 Node.js 源成功"));
    expect(callsOf(host, "set_npm_registry")[0]?.args).toMatchObject({ environmentId: "E", registry: NPM_REGISTRIES.official });
    const saved = callsOf(host, "save_service_data")[0]?.args?.serviceData as ServiceData;
    expect(saved.metadata?.NPM_CONFIG_REGISTRY).toBe(NPM_REGISTRIES.official);
    expect((screen.getByLabelText("当前源") as HTMLInputElement).value).toBe(NPM_REGISTRIES.official);
  });

  it("when saving the record fails, the page's copy still holds what the back end stored", async () => {
    saveReply = refused;
    showServicePage(record("nodejs", {}));
    fireEvent.click(screen.getAllByText("恢复默认")[0]!);
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("更新服务数据失败"));
    expect(storedRecord()?.metadata?.NPM_CONFIG_REGISTRY).toBe(NPM_REGISTRIES.official);
  });

  it("应用 of an empty registry does nothing; the prefix's 恢复默认 applies empty text", async () => {
    showServicePage(record("nodejs", { NPM_CONFIG_PREFIX: "/p" }));
    const [applyRegistry] = screen.getAllByText("应用");
    fireEvent.click(applyRegistry!);
    expect(callsOf(host, "set_npm_registry")).toEqual([]);
    fireEvent.click(screen.getAllByText("恢复默认")[1]!);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("设置 Node.js 配置前缀成功"));
    expect(callsOf(host, "set_npm_config_prefix")[0]?.args?.configPrefix).toBe("");
  });

  it("an inactive record shows its values with every control disabled", () => {
    showServicePage(record("nodejs", { NPM_CONFIG_REGISTRY: "https://r/" }, "inactive"));
    expect((screen.getByLabelText("当前源") as HTMLInputElement).value).toBe("https://r/");
    for (const button of screen.getAllByRole("button").filter((b) => b.textContent !== "")) {
      if (button.getAttribute("aria-label") === "AI") continue;
      expect((button as HTMLButtonElement).disabled).toBe(true);
    }
  });

  it("pip: a failed setter keeps the field and shows nothing; 清除 applies empty text and updates the copy", async () => {
    showServicePage(record("python", { PIP_TRUSTED_HOST: "h" }));
    fireEvent.change(screen.getByLabelText("镜像源 (index-url)"), { target: { value: "https://typed/simple" } });
    fireEvent.click(screen.getAllByText("应用")[0]!);
    await waitFor(() => expect(callsOf(host, "set_pip_index_url")).toHaveLength(1));
    await waitFor(() => expect((screen.getAllByText("应用")[0] as HTMLButtonElement).disabled).toBe(false));
    expect((screen.getByLabelText("镜像源 (index-url)") as HTMLInputElement).value).toBe("https://typed/simple");

    fireEvent.click(screen.getByText("清除"));
    await waitFor(() => expect(storedRecord()?.metadata?.PIP_TRUSTED_HOST).toBe(""));
    expect(callsOf(host, "set_pip_trusted_host")[0]?.args?.trustedHost).toBe("");
    expect(toast.success).not.toHaveBeenCalled();
    expect(toast.error).not.toHaveBeenCalled();
  });
});
