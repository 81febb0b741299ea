// Adding a Node.js service in the real window: the add menu lists the versions, the download
// is confirmed, and the card reaches "installed" with the archive served from 127.0.0.1
// through QUOMA_SOURCES.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, waitFor } from "./harness.mjs";

const VERSION = "v20.19.1";
const ARCHIVE = `node-${VERSION}-linux-x64.tar.gz`;
const ENV_ID = "e2e-node-env";
const STAMP = "2026-01-01T00:00:00Z";

const session = new Session();
let driver;
let server;
let missing = "";

// A stand-in Node.js archive: one bin/node script, packed the way the vendor packs it.
function buildArchive() {
  const top = `node-${VERSION}-linux-x64`;
  const src = join(session.root, "archive-src");
  mkdirSync(join(src, top, "bin"), { recursive: true });
  writeFileSync(join(src, top, "bin", "node"), `#!/bin/sh\necho ${VERSION}\n`);
  chmodSync(join(src, top, "bin", "node"), 0o755);
  const file = join(session.root, ARCHIVE);
  const packed = spawnSync("tar", ["-C", src, "-czf", file, top]);
  assert.equal(packed.status, 0, String(packed.stderr));
  return readFileSync(file);
}

async function serveArchive(bytes) {
  server = createServer((req, res) => {
    if (req.url !== `/dist/${VERSION}/${ARCHIVE}`) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": bytes.length });
    res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server.address().port;
}

// One inactive environment that the start-up activates as the last-used one.
function prepareHome(port, digest) {
  const folder = join(session.home, ".quoma", "envs", ENV_ID);
  mkdirSync(folder, { recursive: true });
  const record = {
    id: ENV_ID, name: "E2E Node", isDefault: false, status: "inactive", sort: 0, metadata: {},
    createdAt: STAMP, updatedAt: STAMP,
  };
  writeFileSync(join(folder, "environment.json"), JSON.stringify(record));
  writeFileSync(
    join(session.home, ".quoma.json"),
    JSON.stringify({
      quomaFolder: join(session.home, ".quoma"),
      autoStartAppOnLogin: false,
      autoActivateLastUsedEnvironmentOnAppStart: true,
      lastUsedEnvironmentId: ENV_ID,
      lastUsedEnvironmentIds: [ENV_ID],
      stopAllServicesOnExit: false,
      terminalTool: null,
      deactivateOtherEnvironmentsOnActivate: false,
    }),
  );
  const sources = join(session.root, "sources.json");
  writeFileSync(
    sources,
    JSON.stringify({
      services: {
        nodejs: { urls: [`http://127.0.0.1:${port}/dist/{version}/{archive}`], sha256: { [ARCHIVE]: digest } },
      },
    }),
  );
  // The session's environment is built from this process's: quoma inherits it.
  process.env.QUOMA_SOURCES = sources;
}

before(async () => {
  const bytes = buildArchive();
  const port = await serveArchive(bytes);
  prepareHome(port, createHash("sha256").update(bytes).digest("hex"));
  await session.startDisplay();
  driver = await session.startDriver();
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith("quoma://app/"), 15000);
  await driver.wait(until.elementLocated(By.css("body")), 15000);
  if ((await driver.findElements(By.id("root"))).length === 0) missing = "the built page is not embedded";
});

after(async () => {
  await session.stop();
  server?.closeAllConnections();
  server?.close();
});

test("a Node.js service added from the menu downloads after confirmation and shows installed", async (t) => {
  if (missing) return t.skip(missing);
  const row = By.css(`[data-environment-id="${ENV_ID}"]`);
  await waitFor(async () => {
    const rows = await driver.findElements(row);
    return rows.length > 0 && (await rows[0].getAttribute("data-status")) === "active";
  }, 20000, "the environment activated by the start-up");
  await driver.findElement(row).click();
  const add = await driver.wait(until.elementLocated(By.css('[aria-label="add service"]')), 10000);
  await add.click();
  const node = await driver.wait(
    until.elementLocated(By.xpath('//*[@role="menuitem"][normalize-space(.)="Node.js"]')),
    10000,
  );
  await driver.actions().move({ origin: node }).perform();
  const version = await driver.wait(
    until.elementLocated(By.xpath(`//*[@role="menuitem"][normalize-space(.)="${VERSION}"]`)),
    15000,
  );
  await driver.actions().move({ origin: version }).click().perform();
  const confirm = await driver.wait(
    until.elementLocated(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="下载安装"]')),
    10000,
  );
  await confirm.click();
  const card = By.css('[data-testid="service-card"][data-service-type="nodejs"]');
  await driver.wait(
    async () => (await driver.findElements(By.css('[data-testid="service-card"][data-install-state="installed"]'))).length > 0,
    60000,
  );
  assert.equal(await driver.findElement(card).getAttribute("data-install-state"), "installed");
  const installed = join(session.home, ".quoma", "services", "nodejs", VERSION, "bin", "node");
  assert.ok(existsSync(installed));
  assert.equal(spawnSync(installed, { encoding: "utf8" }).stdout.trim(), VERSION);
});
