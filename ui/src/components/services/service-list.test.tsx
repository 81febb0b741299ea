// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { selectSelectedEnvironment, useEnvironmentStore } from "@/stores/environment-store";
import { useLogStore } from "@/stores/log-store";
import { env, fakeBackend, loadPage, record, task, type FakeBackend } from "@/test/fake-backend";
import { resetPage } from "@/test/reset";
import { ServiceList, visibleServices } from "./service-list";

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

function Pane() {
  const environment = useEnvironmentStore(selectSelectedEnvironment);
  return environment ? <ServiceList environment={environment} /> : null;
}

const card = () => screen.getByTestId("service-card");
const status = () => screen.getByTestId("service-status").textContent;
const countOf = (backend: FakeBackend, prefix: string) =>
  backend.calls().filter((c) => c.startsWith(prefix)).length;

describe("service cards", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    resetPage();
    vi.useFakeTimers();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const tick = (ms = 500) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("follows a download from notinstalled through downloading and installing to installed", async () => {
    backend = fakeBackend({ environments: [env("E", "active")], services: { E: [record("n", "nodejs", "v22.1.0")] } });
    loadPage(backend, "E");
    render(<Pane />);
    await tick(0);
    expect(card().dataset.installState).toBe("notinstalled");
    expect(screen.getByTitle("下载安装")).toBeTruthy();
    expect(screen.queryByTitle("active")).toBeNull();

    backend.tasks.set("nodejs v22.1.0", task("downloading", 37.6));
    await tick();
    expect(status()).toBe("downloading38%");
    expect(screen.getByTitle("取消下载")).toBeTruthy();

    backend.tasks.set("nodejs v22.1.0", task("installing", 100));
    await tick();
    expect(status()).toBe("installing100%");

    backend.tasks.set("nodejs v22.1.0", task("installed", 100));
    await tick();
    expect(status()).toBe("inactive");
    expect(screen.queryByTitle("下载安装")).toBeNull();
    expect(screen.getByTitle("active")).toBeTruthy();
    // The polls are silent: no diagnostics records however long the card is shown.
    expect(useLogStore.getState().logEntries).toEqual([]);
  });

  it("a failed download says why on its card, from the first failure on", async () => {
    backend = fakeBackend({ environments: [env("E", "active")], services: { E: [record("n", "nodejs", "v22.1.0")] } });
    backend.tasks.set("nodejs v22.1.0", { ...task("failed", 0), error_message: "下载失败: HTTP 404" });
    loadPage(backend, "E");
    render(<Pane />);
    await tick(0);
    expect(status()).toBe("failed");
    expect(screen.getByTestId("service-failure").textContent).toBe("下载失败: HTTP 404");
    expect(screen.getByTitle("下载安装")).toBeTruthy();
    // A new download replaces the task; its message goes with it.
    backend.tasks.set("nodejs v22.1.0", task("downloading", 5));
    await tick();
    expect(screen.queryByTestId("service-failure")).toBeNull();
  });

  it("a cancel brings the download button back", async () => {
    backend = fakeBackend(
      { environments: [env("E", "active")], services: { E: [record("n", "nodejs", "v22.1.0")] } },
      {
        cancel_download_nodejs: (a) => {
          backend.tasks.set(`nodejs ${String(a?.version)}`, task("cancelled", 12));
          return { success: true, message: "", data: { cancelled: true } };
        },
      },
    );
    backend.tasks.set("nodejs v22.1.0", task("downloading", 12));
    loadPage(backend, "E");
    render(<Pane />);
    await tick(0);
    expect(screen.queryByTitle("下载安装")).toBeTruthy();
    fireEvent.click(screen.getByTitle("取消下载"));
    await tick();
    expect(status()).toBe("cancelled");
    expect(screen.queryByTitle("取消下载")).toBeNull();
    expect(screen.getByTitle("下载安装")).toBeTruthy();
  });

  it("a server card shows its run state once active; polls stop when the card goes away", async () => {
    backend = fakeBackend({
      environments: [env("E", "active")],
      services: { E: [record("g", "nginx", "1.26.2", "active")] },
      installed: ["nginx 1.26.2"],
    });
    backend.running.add("g");
    loadPage(backend, "E");
    const view = render(<Pane />);
    await tick(0);
    expect(countOf(backend, "get_nginx_service_status")).toBe(0);
    await tick();
    expect(status()).toBe("active· running");
    await tick(1000);
    const progress = countOf(backend, "get_nginx_download_progress");
    const runs = countOf(backend, "get_nginx_service_status");
    expect(progress).toBe(4);
    expect(runs).toBe(3);
    view.unmount();
    await tick(2000);
    expect(countOf(backend, "get_nginx_download_progress")).toBe(progress);
    expect(countOf(backend, "get_nginx_service_status")).toBe(runs);
  });

  it("host, ssl and custom cards show no version and always the toggle; custom has its badge", async () => {
    backend = fakeBackend({
      environments: [env("E", "active")],
      services: { E: [record("c", "custom"), record("h", "host"), record("s", "ssl")] },
    });
    loadPage(backend, "E");
    render(<Pane />);
    await tick(0);
    expect(screen.queryByText("1.0.0")).toBeNull();
    expect(screen.getAllByTitle("active")).toHaveLength(3);
    expect(screen.getByText("自定义")).toBeTruthy();
    expect(backend.calls()).toEqual([]);
  });

  it("search keeps matches in any case and turns dragging off", () => {
    const list = [
      record("m", "mysql", "8.0.35", "inactive", { sort: 2 }),
      record("p", "postgresql", "16.4", "inactive", { sort: 1 }),
      record("n", "nodejs", "v22.1.0"),
      { ...record("c", "custom"), name: "nosql tools" },
    ];
    expect(visibleServices(list, "").map((sd) => sd.id)).toEqual(["n", "c", "p", "m"]);
    expect(visibleServices(list, " sQl ").map((sd) => sd.id)).toEqual(["c", "p", "m"]);
  });

  it("renders grip handles only while not searching", async () => {
    backend = fakeBackend({ environments: [env("E", "active")], services: { E: [record("c", "custom")] } });
    loadPage(backend, "E");
    render(<Pane />);
    expect(screen.getByTitle("拖动排序")).toBeTruthy();
    fireEvent.click(screen.getByTitle("搜索服务"));
    fireEvent.change(screen.getByPlaceholderText("搜索服务..."), { target: { value: "cust" } });
    expect(screen.queryByTitle("拖动排序")).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByPlaceholderText("搜索服务...")).toBeNull();
    expect(screen.getByTitle("拖动排序")).toBeTruthy();
  });
});

describe("the add menu of an empty list", () => {
  beforeEach(() => {
    resetPage();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });
  afterEach(cleanup);

  // The first record replaces the empty list and its menu: the question must still show.
  it.each(["nodejs", "python"] as const)("创建第一个服务 with a %s version not installed asks to download it", async (type) => {
    const version = type === "nodejs" ? "v22.1.0" : "3.12.1";
    const backend = fakeBackend(
      { environments: [env("E", "active")], services: { E: [] } },
      { [`get_${type}_versions`]: () => ({ success: true, message: "", data: { versions: [{ version }] } }) },
    );
    loadPage(backend, "E");
    render(<Pane />);
    fireEvent.keyDown(screen.getByRole("button", { name: "创建第一个服务" }), { key: "Enter" });
    const entry = await screen.findByRole("menuitem", { name: type === "nodejs" ? "Node.js" : "Python" });
    act(() => entry.focus());
    fireEvent.keyDown(entry, { key: "ArrowRight" });
    fireEvent.click(await screen.findByRole("menuitem", { name: version }));
    expect(await screen.findByText("下载确认")).toBeTruthy();
    expect(screen.getByText(new RegExp(`检测到 ${type} ${version} 尚未下载`))).toBeTruthy();
    expect(screen.getByTestId("service-card")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "下载安装" }));
    await vi.waitFor(() => expect(backend.calls()).toContain(`download_${type} ${version}`));
  });
});
