// @vitest-environment jsdom
// Removing a record or deleting an environment whose folders hold a server's data asks first,
// naming the folders; 取消 keeps everything, the confirmation removes it. Without data it goes
// at once.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EnvironmentPanel } from "@/components/environment-panel/environment-panel";
import { selectSelectedEnvironment, useEnvironmentStore } from "@/stores/environment-store";
import { env, fakeBackend, loadPage, record, type FakeBackend } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import { ServiceList } from "./service-list";

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const DATA = "/tmp/q/envs/E/mariadb/10.11.6/data";

function Pane() {
  const environment = useEnvironmentStore(selectSelectedEnvironment);
  return environment ? <ServiceList environment={environment} /> : null;
}

const surfaces = {
  record: {
    draw: () => render(<Pane />),
    removeLabel: "移除",
    gone: (b: FakeBackend) => !(b.services.get("E") ?? []).some((sd) => sd.id === "m"),
    removal: "delete_service_data m",
  },
  environment: {
    draw: () => render(<EnvironmentPanel />),
    removeLabel: "删除",
    gone: (b: FakeBackend) => !b.environments.has("E"),
    removal: "delete_environment E",
  },
};

async function openRemoval(label: string) {
  const [menu] = screen.getAllByRole("button", { name: "menu" });
  fireEvent.keyDown(menu!, { key: "Enter" });
  fireEvent.click(await screen.findByRole("menuitem", { name: label }));
}

describe("the question before server data goes", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    resetPage();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
    window.matchMedia = vi.fn().mockImplementation((query: string) => ({
      matches: false,
      media: query,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    }));
    backend = fakeBackend({
      environments: [env("E")],
      services: { E: [record("m", "mariadb", "10.11.6")] },
      installed: ["mariadb 10.11.6"],
    });
  });
  afterEach(cleanup);

  it.each(Object.entries(surfaces))("removing the %s: holding a database, it asks; 取消 keeps it, confirming removes it", async (_, s) => {
    backend.dataFolders.set("m", [DATA]);
    loadPage(backend, "E");
    s.draw();
    await openRemoval(s.removeLabel);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain(`将同时删除数据目录 ${DATA} 中的所有数据库`);
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(s.gone(backend)).toBe(false);
    expect(backend.calls()).not.toContain(s.removal);

    await openRemoval(s.removeLabel);
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: s.removeLabel }));
    await waitFor(() => expect(s.gone(backend)).toBe(true));
    expect(backend.calls().filter((c) => c === s.removal)).toHaveLength(1);
  });

  it.each(Object.entries(surfaces))("removing the %s: without a server's data, it goes at once", async (_, s) => {
    loadPage(backend, "E");
    s.draw();
    await openRemoval(s.removeLabel);
    await waitFor(() => expect(s.gone(backend)).toBe(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("when the back end cannot say what goes, nothing is removed and the reason is shown", async () => {
    backend.host.script.get_removal_data_folders = () => ({ success: false, message: "锁定服务数据失败" });
    loadPage(backend, "E");
    render(<Pane />);
    await openRemoval("移除");
    const { toast } = await import("@/lib/toast");
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("删除服务失败", "锁定服务数据失败"));
    expect(surfaces.record.gone(backend)).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
