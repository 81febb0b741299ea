// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBackend, record, task } from "@/test/fake-backend";
import { recordBatches, resetPage } from "@/test/reset";
import { useLogStore } from "@/stores/log-store";
import type { ServiceStatus } from "@/types/records";
import {
  pollInstallState,
  pollRunState,
  statusLine,
  type ServiceInstallState,
} from "./service-card-state";

describe("card state from the polls", () => {
  beforeEach(() => {
    resetPage();
    for (const m of ["log", "debug", "info", "warn", "error"] as const) {
      vi.spyOn(console, m).mockImplementation(() => {});
    }
  });

  it.each([
    { name: "a task gives its state and progress", task: task("downloading", 42.4), installed: false, expected: { state: "downloading", progress: 42.4 } },
    { name: "an installed task stays installed", task: task("installed", 100), installed: true, expected: { state: "installed", progress: 100 } },
    { name: "a cancelled task wins over the installed check", task: task("cancelled", 10), installed: false, expected: { state: "cancelled", progress: 10 } },
    {
      name: "a failed task carries its error message",
      task: { ...task("failed", 30), error_message: "所有下载地址均失败" },
      installed: false,
      expected: { state: "failed", progress: 30, error: "所有下载地址均失败" },
    },
    { name: "no task: installed check says yes", task: undefined, installed: true, expected: { state: "installed" } },
    { name: "no task: installed check says no", task: undefined, installed: false, expected: { state: "notinstalled" } },
  ])("$name", async ({ task: t, installed, expected }) => {
    const backend = fakeBackend({ installed: installed ? ["nodejs v20.1.0"] : [] });
    if (t) backend.tasks.set("nodejs v20.1.0", t);
    expect(await pollInstallState("nodejs", "v20.1.0")).toEqual(expected);
    expect(backend.calls()).toEqual(
      t ? ["get_nodejs_download_progress v20.1.0"] : ["get_nodejs_download_progress v20.1.0", "check_nodejs_installed v20.1.0"],
    );
  });

  it.each([
    { name: "no task: the check's answer is read", task: undefined, expected: { state: "installed" } },
    { name: "a task that appeared still wins", task: task("downloading", 5), expected: { state: "downloading", progress: 5 } },
  ])("a card that saw no task sends its check in the same message: $name", async ({ task: t, expected }) => {
    const backend = fakeBackend({ installed: ["nodejs v20.1.0"] });
    if (t) backend.tasks.set("nodejs v20.1.0", t);
    const batches = recordBatches(backend.host);
    expect(await pollInstallState("nodejs", "v20.1.0", () => true, true)).toEqual(expected);
    expect(batches).toEqual([["get_nodejs_download_progress", "check_nodejs_installed"]]);
  });

  it("a card that went during the first call sends no installed check", async () => {
    const backend = fakeBackend({ installed: ["nodejs v20.1.0"] });
    let shown = true;
    const poll = pollInstallState("nodejs", "v20.1.0", () => shown);
    shown = false;
    expect(await poll).toEqual({ state: "unknown" });
    expect(backend.calls()).toEqual(["get_nodejs_download_progress v20.1.0"]);
  });

  it("a failed installed check gives unknown; the polls write no diagnostics records", async () => {
    fakeBackend({}, { check_mysql_installed: () => ({ success: false, message: "x", data: null }) });
    expect(await pollInstallState("mysql", "8.0.35")).toEqual({ state: "unknown" });
    expect(useLogStore.getState().logEntries).toEqual([]);
  });

  it.each([
    { type: "nginx", running: true, expected: "running" },
    { type: "mongodb", running: false, expected: "stopped" },
    { type: "mysql", running: true, expected: "running" },
    { type: "postgresql", running: false, expected: "stopped" },
    { type: "nodejs", running: true, expected: undefined },
  ] as const)("the run state of $type (running: $running)", async ({ type, running, expected }) => {
    const backend = fakeBackend();
    if (running) backend.running.add("s");
    expect(await pollRunState("E", record("s", type))).toBe(expected);
  });

  const line = (type: string, status: "active" | "inactive", install: ServiceInstallState, run: ServiceStatus) =>
    statusLine({ type: type as never, status }, install, run).map((p) => `${p.text}/${p.tone}`);

  it.each([
    ["nodejs", "inactive", "notinstalled", "unknown", ["notinstalled/muted"]],
    ["nodejs", "active", "downloading", "unknown", ["downloading/success"]],
    ["nodejs", "active", "installing", "unknown", ["installing/success"]],
    ["nodejs", "inactive", "cancelled", "unknown", ["cancelled/muted"]],
    ["nodejs", "inactive", "failed", "unknown", ["failed/danger"]],
    ["nodejs", "inactive", "unknown", "unknown", []],
    ["nodejs", "active", "installed", "unknown", ["active/success"]],
    ["nginx", "active", "installed", "running", ["active/success", "· running/success"]],
    ["nginx", "active", "installed", "error", ["active/success", "· error/danger"]],
    ["nginx", "inactive", "installed", "running", ["inactive/muted"]],
    ["mysql", "active", "installed", "unknown", ["active/success"]],
    ["custom", "inactive", "unknown", "unknown", ["inactive/muted"]],
    ["host", "active", "unknown", "unknown", ["active/success"]],
  ] as const)("%s %s, %s, %s", (type, status, install, run, expected) => {
    expect(line(type, status, install, run)).toEqual(expected);
  });
});
