// The page's start-up in the real window, with a home folder prepared before quoma starts:
// two environments (one left active) and a configuration that asks for the last-used one.
// The calls are read from the page's own diagnostics records.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, waitFor, writeAppConfig, writeEnvironment } from "./harness.mjs";

const session = new Session();
let driver;
let missing = "";

const LEFT_ACTIVE = { id: "e2e-left-active", name: "E2E 遗留", status: "active", sort: 0 };
const LAST_USED = { id: "e2e-last-used", name: "E2E 上次", status: "inactive", sort: 1 };

const storedStatus = (id) =>
  JSON.parse(readFileSync(join(session.home, ".quoma", "envs", id, "environment.json"), "utf8")).status;

function prepareHome() {
  writeEnvironment(session.home, LEFT_ACTIVE);
  writeEnvironment(session.home, LAST_USED);
  writeAppConfig(session.home, { lastUsedEnvironmentId: LAST_USED.id });
}

async function inPage(body) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then((value) => done({ ok: true, value }), (reason) => done({ ok: false, reason: String(reason) }));
  `);
}

// The window manager's view: the GTK window's own title, not the document's.
function visibleTitles() {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Quoma"], {
    env: session.env(),
    encoding: "utf8",
  });
  return found.stdout
    .split("\n")
    .filter(Boolean)
    .map((id) => spawnSync("xdotool", ["getwindowname", id], { env: session.env(), encoding: "utf8" }).stdout.trim());
}

const frameReady = () => driver.wait(until.elementLocated(By.css('[data-testid="environment-panel"]')), WAIT_MS);

// The call records ("[IPC] label | 参数: {...}") of this page load, oldest first, with the
// first argument's id (or the argument itself when it is a text); the stored page settings'
// record marks where they were read.
async function commandCalls() {
  const messages = await driver.executeScript(`
    return Array.from(document.querySelectorAll('[data-testid="log-row"] span.whitespace-pre-wrap'))
      .map((span) => span.textContent);`);
  const calls = [];
  for (const message of messages) {
    if (message === "初始化应用设置完成") calls.push(message);
    const m = /^\[IPC\] ([^✓✗|]+?)(?: \| 参数: (.*))?$/s.exec(message);
    if (!m) continue;
    const first = m[2] ? JSON.parse(m[2]).args[0] : undefined;
    calls.push(typeof first === "object" && first !== null ? `${m[1]} ${first.id}` : first ? `${m[1]} ${first}` : m[1]);
  }
  return calls;
}

async function openDiagnostics() {
  if ((await driver.findElements(By.css('[data-testid="log-panel"]'))).length === 0) {
    await driver.findElement(By.css('[title="诊断"]')).click();
    await driver.wait(until.elementLocated(By.css('[data-testid="log-panel"]')), WAIT_MS);
  }
  // A fresh home keeps the panel's default order: oldest first.
}

// Waits until the start-up's last expected call was answered, then returns the calls.
async function startupCalls(lastAnswered) {
  await frameReady();
  await openDiagnostics();
  await waitFor(
    async () =>
      driver.executeScript(
        `return Array.from(document.querySelectorAll('[data-testid="log-row"]')).some((r) => r.textContent.includes(arguments[0]));`,
        lastAnswered,
      ),
    WAIT_MS,
    `"${lastAnswered}"`,
  );
  return commandCalls();
}

async function reload() {
  await driver.navigate().refresh();
  await frameReady();
}

before(async () => {
  prepareHome();
  missing = await session.startDisplayAndPage();
  driver = session.driver;
});

after(async () => {
  await session.stop();
});

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

test('the window is titled "Quoma  v0.1.1"', async (t) => {
  if (!needsPage(t)) return;
  // Both spaces: the document's title would collapse them, the window's keeps them.
  await waitFor(() => visibleTitles().includes("Quoma  v0.1.1"), WAIT_MS, "the window title");
});

test("start-up loads, deactivates the environment left active, then activates the last-used one", async (t) => {
  if (!needsPage(t)) return;
  const calls = await startupCalls("[IPC] ✓ 激活环境 成功");
  // Anything after the activation (its service list) is not part of the order checked here.
  const upTo = calls.indexOf(`激活环境 ${LAST_USED.id}`);
  assert.ok(upTo >= 0, calls.join("\n"));
  assert.deepEqual(calls.slice(0, upTo + 1), [
    "初始化应用设置完成",
    "获取系统设置",
    "获取所有环境",
    `获取环境所有服务数据 ${LEFT_ACTIVE.id}`,
    `获取环境所有服务数据 ${LAST_USED.id}`,
    `停用环境 ${LEFT_ACTIVE.id}`,
    `激活环境 ${LAST_USED.id}`,
  ]);
  await waitFor(() => storedStatus(LEFT_ACTIVE.id) === "inactive", WAIT_MS, "the left-active record saved inactive");
  assert.equal(storedStatus(LAST_USED.id), "active");
  const row = await driver.findElement(By.css(`[data-environment-id="${LAST_USED.id}"]`));
  await driver.wait(async () => (await row.getAttribute("data-status")) === "active", WAIT_MS);
});

test("without the automatic activation, start-up only deactivates", async (t) => {
  if (!needsPage(t)) return;
  const saved = await inPage(`
    const reply = await window.__QUOMA__.invoke("get_app_config");
    const appConfig = { ...reply.data.appConfig, autoActivateLastUsedEnvironmentOnAppStart: false };
    return await window.__QUOMA__.invoke("set_app_config", { appConfig });`);
  assert.ok(saved.ok && saved.value.success, JSON.stringify(saved));
  await reload();
  const calls = await startupCalls("[IPC] ✓ 停用环境 成功");
  assert.deepEqual(calls, [
    "初始化应用设置完成",
    "获取系统设置",
    "获取所有环境",
    `获取环境所有服务数据 ${LEFT_ACTIVE.id}`,
    `获取环境所有服务数据 ${LAST_USED.id}`,
    `停用环境 ${LAST_USED.id}`,
  ]);
  await waitFor(() => storedStatus(LAST_USED.id) === "inactive", WAIT_MS, "the last-used record saved inactive");
  assert.equal(storedStatus(LEFT_ACTIVE.id), "inactive");
});

test("the welcome screen in the light and the dark theme", async (t) => {
  if (!needsPage(t)) return;
  const dir = join(process.env.QUOMA_ARTIFACT_DIR ?? session.root, "e2e-artifacts");
  mkdirSync(dir, { recursive: true });
  for (const theme of ["light", "dark"]) {
    await driver.executeScript(
      `const stored = JSON.parse(localStorage.getItem("quoma-app-settings") || "{}");
       localStorage.setItem("quoma-app-settings", JSON.stringify({ ...stored, theme: arguments[0] }));`,
      theme,
    );
    await reload();
    await driver.wait(until.elementLocated(By.css('[data-testid="welcome-screen"]')), WAIT_MS);
    await driver.wait(
      async () => driver.executeScript(`return document.documentElement.classList.contains(arguments[0]);`, theme),
      WAIT_MS,
    );
    // The start-up's loading overlay is gone before the picture is taken.
    await driver.wait(async () => (await driver.findElement(By.css("body")).getText()).includes("Quoma"), WAIT_MS);
    session.screenshot(join(dir, `welcome-${theme}.png`));
  }
});
