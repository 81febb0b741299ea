// Starts what a test of the real window needs (Xvfb, WebKitWebDriver, a private HOME and
// runtime folder) and stops all of it again. Run inside dbus-run-session.

import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, By, Capabilities, until } from "selenium-webdriver";

const here = dirname(fileURLToPath(import.meta.url));

// The ceiling of a wait for a state of the window: sized for a loaded 2-core machine, where
// what a quiet one shows within a second can take ten or more. It costs nothing when the
// state comes sooner. Work of the back end that runs long even on a quiet machine (an
// install, a copy, keys made) waits up to LONG_WAIT_MS.
export const WAIT_MS = 60000;
export const LONG_WAIT_MS = 180000;

// For a probe that wraps the bridge's postMessage: a held batch's reply only says it is held,
// and its answer follows as a "bridge-answer" event. \`answered(message)\` turns such a reply
// into that answer, so the probe sees (and hands the page) the answer; the bridge takes either.
export const HELD_ANSWERS = `
    const heldReplies = new Map();
    window.__QUOMA__.listen("bridge-answer", ({ seq, reply }) => {
      const waiting = heldReplies.get(seq);
      if (typeof waiting === "function") {
        heldReplies.delete(seq);
        waiting(reply);
      } else heldReplies.set(seq, reply);
    });
    const answerOf = (seq) => {
      const ready = heldReplies.get(seq);
      if (ready === undefined) return new Promise((resolve) => heldReplies.set(seq, resolve));
      heldReplies.delete(seq);
      return ready;
    };
    const answered = (message) => (reply) => (reply?.ok === true && reply.held === true ? answerOf(message.seq) : reply);
`;

export function quomaBinary() {
  const dir = process.env.QUOMA_BINARY_DIR ?? join(here, "..", "..", "build");
  return join(dir, "quoma");
}

// ~/.quoma.json as the start-up would find it: the last-used environment activated at start,
// everything else off, changed by `overrides`.
export function writeAppConfig(home, overrides = {}) {
  const lastUsed = overrides.lastUsedEnvironmentId ?? null;
  const config = {
    quomaFolder: join(home, ".quoma"),
    autoStartAppOnLogin: false,
    autoActivateLastUsedEnvironmentOnAppStart: true,
    lastUsedEnvironmentId: lastUsed,
    lastUsedEnvironmentIds: lastUsed ? [lastUsed] : [],
    stopAllServicesOnExit: false,
    terminalTool: null,
    deactivateOtherEnvironmentsOnActivate: false,
    ...overrides,
  };
  writeFileSync(join(home, ".quoma.json"), JSON.stringify(config, null, 2));
}

const STAMP = "2026-01-01T00:00:00Z";

// An environment record written straight into the data root, as a previous run left it.
export function writeEnvironment(home, { id, name, status = "inactive", sort = 0 }) {
  const folder = join(home, ".quoma", "envs", id);
  mkdirSync(folder, { recursive: true });
  const record = { id, name, isDefault: false, status, sort, metadata: {}, createdAt: STAMP, updatedAt: STAMP };
  writeFileSync(join(folder, "environment.json"), JSON.stringify(record, null, 2));
}

// A stand-in Node.js archive (one bin/node script printing the version), packed the way the
// vendor packs it, under `folder`; returns its bytes.
export function buildNodeArchive(folder, version) {
  const top = `node-${version}-linux-x64`;
  const src = join(folder, "archive-src");
  mkdirSync(join(src, top, "bin"), { recursive: true });
  writeFileSync(join(src, top, "bin", "node"), `#!/bin/sh\necho ${version}\n`);
  chmodSync(join(src, top, "bin", "node"), 0o755);
  const file = join(folder, `${top}.tar.gz`);
  const packed = spawnSync("tar", ["-C", src, "-czf", file, top]);
  if (packed.status !== 0) throw new Error(`tar failed: ${packed.stderr}`);
  return readFileSync(file);
}

// Points Node.js downloads at `http://127.0.0.1:<port>/dist/<version>/<archive>` with the
// digest of `bytes`. quoma inherits this process's environment through the session.
export function serveNodeDownloadsFrom(folder, port, version, bytes) {
  const archive = `node-${version}-linux-x64.tar.gz`;
  const sources = join(folder, "sources.json");
  const digest = createHash("sha256").update(bytes).digest("hex");
  const nodejs = { urls: [`http://127.0.0.1:${port}/dist/{version}/{archive}`], sha256: { [archive]: digest } };
  writeFileSync(sources, JSON.stringify({ services: { nodejs } }));
  process.env.QUOMA_SOURCES = sources;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page re-renders while its polls and flows run; an element read in between is gone, so
// a check that meets a stale element answers "not yet".
export function settled(check) {
  return async () => {
    try {
      return await check();
    } catch (error) {
      if (error?.name === "StaleElementReferenceError") return false;
      throw error;
    }
  };
}

// Runs `action` again when the element it worked on was re-rendered away under it.
export async function retryStale(action, attempts = 4) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await action();
    } catch (error) {
      if (error?.name !== "StaleElementReferenceError" || attempt === attempts) throw error;
    }
  }
}

// Notifications slide in at the top centre, over the first cards, and go after a few seconds,
// but never while the pointer rests on them. A user moves the pointer off and waits for the
// ones over what they mean to press.
export async function waitUncovered(driver, element, timeout = WAIT_MS) {
  await driver.actions().move({ x: 1, y: 1 }).perform();
  await driver.wait(
    settled(() =>
      driver.executeScript(
        `const r = arguments[0].getBoundingClientRect();
         return ![...document.querySelectorAll('[data-sonner-toast]:not([data-removed="true"])')]
           .map((t) => t.getBoundingClientRect())
           .some((t) => t.left < r.right && r.left < t.right && t.top < r.bottom + 40 && r.top < t.bottom + 40);`,
        element,
      ),
    ),
    timeout,
    "a notification over the card to go away",
  );
}

// Presses a card's hover action under the pointer, as a user would: the actions show only
// while the pointer is over the card.
export async function clickHoverAction(driver, findCard, locator) {
  await retryStale(async () => {
    const card = await findCard();
    const button = await card.findElement(locator);
    await waitUncovered(driver, button);
    await driver.actions().move({ origin: card }).perform();
    await driver.wait(
      settled(() =>
        driver.executeScript(
          `const el = arguments[0]; const r = el.getBoundingClientRect();
           return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`,
          button,
        ),
      ),
      WAIT_MS,
      "the card's action under the pointer",
    );
    await driver.actions().move({ origin: button }).click().perform();
  });
}

// Locators of the page by what a user reads.
export const buttonNamed = (text) => By.xpath(`//button[normalize-space(.)="${text}"]`);
export const textShown = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
export const inDialog = (xpath) => By.xpath(`//*[@role="dialog"]${xpath}`);
export const dialogField = (label) => inDialog(`//label[contains(., "${label}")]//input`);

// The program's own top-level windows on the display of `env`, as X ids: its menus carry its
// name too, but as popups they are override-redirect, and the order in which the server
// lists them varies.
export function mainWindowIds(env) {
  const run = (cmd, args) => spawnSync(cmd, args, { env, encoding: "utf8", timeout: WAIT_MS });
  const found = run("xdotool", ["search", "--onlyvisible", "--name", "^Quoma"]);
  const ids = found.stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => parseInt(line, 10))
    .filter((id) => /Override Redirect State: no/.test(run("xwininfo", ["-id", String(id)]).stdout));
  if (ids.length === 0) throw new Error(`no window named Quoma on the screen ${found.stderr ?? ""}${found.error?.message ?? ""}`);
  return ids;
}

export class Session {
  // `short`: the session's folder right in /tmp, for a data root where the servers' path
  // lengths count (a download measures MariaDB's socket with the page's environment ids,
  // which leaves a root of 31 bytes).
  constructor({ short = false } = {}) {
    this.children = [];
    this.root = mkdtempSync(short ? "/tmp/qe-" : join(tmpdir(), "quoma-e2e-"));
    this.home = join(this.root, "home");
    this.runtime = join(this.root, "run");
    mkdirSync(this.home);
    mkdirSync(this.runtime);
    chmodSync(this.runtime, 0o700);
  }

  spawnTracked(cmd, args, options) {
    const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
    child.output = "";
    child.stdout?.on("data", (d) => (child.output += d));
    child.stderr?.on("data", (d) => (child.output += d));
    this.children.push(child);
    return child;
  }

  async startDisplay({ screen = "1024x768" } = {}) {
    // -displayfd 3: Xvfb picks a free display and writes its number to fd 3.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.children.push(xvfb);
    let text = "";
    xvfb.stdio[3].on("data", (d) => (text += d));
    const n = await waitFor(() => (text.includes("\n") ? text.trim() : null), WAIT_MS, "Xvfb");
    this.display = `:${n}`;
  }

  env(extra = {}) {
    return {
      ...process.env,
      HOME: this.home,
      XDG_RUNTIME_DIR: this.runtime,
      DISPLAY: this.display,
      NO_AT_BRIDGE: "1",
      QUOMA_BINARY: quomaBinary(),
      ...extra,
    };
  }

  async startDriver() {
    const port = await freePort();
    this.driverProcess = this.spawnTracked("WebKitWebDriver", [`--port=${port}`], { env: this.env() });
    const caps = new Capabilities({
      browserName: "quoma",
      "webkitgtk:browserOptions": { binary: join(here, "quoma-automation.sh"), args: [] },
    });
    const url = `http://127.0.0.1:${port}`;
    await waitFor(async () => {
      try {
        const r = await fetch(`${url}/status`);
        return r.ok;
      } catch {
        return false;
      }
    }, WAIT_MS, "WebKitWebDriver");
    this.driver = await new Builder().usingServer(url).withCapabilities(caps).build();
    return this.driver;
  }

  // Starts the driver and waits for the page; returns why the tests cannot run ("" when
  // they can): the built page must be embedded, not the small built-in one.
  async startPage() {
    const driver = await this.startDriver();
    await driver.wait(async () => (await driver.getCurrentUrl()).startsWith("quoma://app/"), WAIT_MS);
    await driver.wait(until.elementLocated(By.css("body")), WAIT_MS);
    return (await driver.findElements(By.id("root"))).length === 0 ? "the built page is not embedded" : "";
  }

  // The window "main" as the screen shows it, written to `file` as PNG: popups over it and
  // native menus included. (WebDriver's own snapshot waits forever when the page is drawn
  // without compositing, as it is on a machine without a GPU.)
  screenshot(file) {
    const env = this.env();
    const run = (cmd, args) => spawnSync(cmd, args, { env, encoding: "utf8", timeout: WAIT_MS });
    const id = String(mainWindowIds(env)[0]);
    const geometry = Object.fromEntries(
      run("xdotool", ["getwindowgeometry", "--shell", id])
        .stdout.trim()
        .split("\n")
        .map((line) => line.split("=")),
    );
    const crop = `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`;
    const shot = run("import", ["-window", "root", "-crop", crop, "+repage", file]);
    if (shot.status !== 0) throw new Error(`import failed: ${shot.stderr}`);
  }

  // A keyring of this session's own (a Secret Service, unlocked), once it holds its name on
  // the bus: asked before that, the bus would start one with the machine's home folder.
  async startKeyring() {
    const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
      env: this.env(),
      stdio: ["pipe", "ignore", "ignore"],
    });
    keyring.stdin.end("test");
    this.children.push(keyring);
    const args = ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"];
    const owned = () => spawnSync("gdbus", args, { env: this.env(), encoding: "utf8", timeout: WAIT_MS }).stdout?.includes("true");
    await waitFor(owned, WAIT_MS, "the keyring on the session bus");
  }

  // Starts the display, then the page; returns why the tests cannot run, as startPage does.
  async startDisplayAndPage() {
    await this.startDisplay();
    return this.startPage();
  }

  // Starts the page and selects environment `id` once the start-up has activated it; returns
  // why the tests cannot run, as startPage does.
  async startPageIn(id) {
    const missing = await this.startPage();
    if (!missing) await this.selectActivatedEnvironment(id);
    return missing;
  }

  // Waits until the start-up has activated environment `id`, then selects its row.
  async selectActivatedEnvironment(id) {
    const row = By.css(`[data-environment-id="${id}"]`);
    await waitFor(async () => {
      const rows = await this.driver.findElements(row);
      return rows.length > 0 && (await rows[0].getAttribute("data-status")) === "active";
    }, WAIT_MS, "the environment activated by the start-up");
    await this.driver.findElement(row).click();
  }

  // Opens the page of the selected environment's service of `type` from its card.
  async openServicePage(type) {
    const card = By.css(`[data-testid="service-card"][data-service-type="${type}"] [role="button"]`);
    // The card list re-renders as its polls answer; a card read in between is gone, so look again.
    await retryStale(async () => (await this.driver.wait(until.elementLocated(card), WAIT_MS)).click());
  }

  // The texts of the notifications shown, joined by "|".
  toasts() {
    return this.driver.executeScript(
      `return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent).join("|");`,
    );
  }

  toastShown(text, timeoutMs) {
    return this.driver.wait(async () => (await this.toasts()).includes(text), timeoutMs, `toast ${text}`);
  }

  // Adds a service from the add menu (type label, then version) and confirms its download.
  async addServiceAndDownload(typeLabel, version) {
    const driver = this.driver;
    await driver.wait(until.elementLocated(By.css('[aria-label="add service"]')), WAIT_MS).click();
    const type = await driver.wait(
      until.elementLocated(By.xpath(`//*[@role="menuitem"][normalize-space(.)="${typeLabel}"]`)),
      WAIT_MS,
    );
    await driver.actions().move({ origin: type }).perform();
    const item = await driver.wait(
      until.elementLocated(By.xpath(`//*[@role="menuitem"][normalize-space(.)="${version}"]`)),
      WAIT_MS,
    );
    await driver.actions().move({ origin: item }).click().perform();
    await driver
      .wait(until.elementLocated(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="下载安装"]')), WAIT_MS)
      .click();
  }

  // Runs one command through the developer harness with this session's environment; the
  // command must succeed. Returns the reply.
  invoke(command, args) {
    const run = spawnSync(join(dirname(quomaBinary()), "quoma-invoke"), [command, JSON.stringify(args)], {
      env: this.env(),
      encoding: "utf8",
      timeout: WAIT_MS,
    });
    assert.equal(run.status, 0, `${command}: ${run.stderr}`);
    const reply = JSON.parse(run.stdout);
    assert.equal(reply.success, true, `${command}: ${run.stdout}`);
    return reply;
  }

  // Environment `id` with the service records of `requests`, made by the back end itself
  // before the window starts; returns the records.
  createEnvironment(id, name, requests = []) {
    const environment = { id, name, isDefault: false, status: "inactive", sort: 0, createdAt: STAMP, updatedAt: STAMP };
    this.invoke("create_environment", { environment });
    return requests.map((request) => this.invoke("create_service_data", { environmentId: id, request }).data.serviceData);
  }

  // Starts quoma directly (not through WebDriver) with this session's environment.
  launch(args = [], extra = {}) {
    return this.spawnTracked(quomaBinary(), args, { env: this.env(extra) });
  }

  // The pids of this session's processes whose name starts with `name` (as /proc/<pid>/comm
  // gives it: at most 15 bytes), found by their private runtime folder.
  processesNamed(name) {
    const found = [];
    for (const pid of readdirSync("/proc")) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        const env = readFileSync(`/proc/${pid}/environ`, "utf8");
        if (!env.split("\0").includes(`XDG_RUNTIME_DIR=${this.runtime}`)) continue;
        if (readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith(name)) found.push(Number(pid));
      } catch {
        // gone, or not ours to read
      }
    }
    return found;
  }

  async stop() {
    if (this.driver) {
      try {
        await this.driver.quit();
      } catch {
        // the app may already be gone
      }
    }
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    // quoma started by WebKitWebDriver is not our child: find it by its private runtime folder.
    for (const pid of readdirSync("/proc")) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        const env = readFileSync(`/proc/${pid}/environ`, "utf8");
        if (env.split("\0").includes(`XDG_RUNTIME_DIR=${this.runtime}`)) process.kill(Number(pid), "SIGKILL");
      } catch {
        // gone, or not ours to read
      }
    }
    spawnSync("rm", ["-rf", this.root]);
  }
}

export { waitFor, readFileSync, existsSync, By, until };
