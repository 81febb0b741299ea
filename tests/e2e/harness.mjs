// Starts what a test of the real window needs (Xvfb, WebKitWebDriver, a private HOME and
// runtime folder) and stops all of it again. Run inside dbus-run-session.

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, Capabilities } from "selenium-webdriver";

const here = dirname(fileURLToPath(import.meta.url));

export function quomaBinary() {
  const dir = process.env.QUOMA_BINARY_DIR ?? join(here, "..", "..", "build");
  return join(dir, "quoma");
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

export class Session {
  constructor() {
    this.children = [];
    this.root = mkdtempSync(join(tmpdir(), "quoma-e2e-"));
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

  async startDisplay() {
    // -displayfd 3: Xvfb picks a free display and writes its number to fd 3.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.children.push(xvfb);
    let text = "";
    xvfb.stdio[3].on("data", (d) => (text += d));
    const n = await waitFor(() => (text.includes("\n") ? text.trim() : null), 10000, "Xvfb");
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
    }, 10000, "WebKitWebDriver");
    this.driver = await new Builder().usingServer(url).withCapabilities(caps).build();
    return this.driver;
  }

  // Starts quoma directly (not through WebDriver) with this session's environment.
  launch(args = [], extra = {}) {
    return this.spawnTracked(quomaBinary(), args, { env: this.env(extra) });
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

export { waitFor, readFileSync, existsSync };
