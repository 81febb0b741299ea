// Adding a Node.js service in the real window: the add menu lists the versions, the download
// is confirmed, and the card reaches "installed" with the archive served from 127.0.0.1
// through QUOMA_SOURCES.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { LONG_WAIT_MS, Session, buildNodeArchive, serveNodeDownloadsFrom, writeAppConfig, writeEnvironment } from "./harness.mjs";

const VERSION = "v20.19.1";
const ARCHIVE = `node-${VERSION}-linux-x64.tar.gz`;
const ENV_ID = "e2e-node-env";

const session = new Session();
let driver;
let server;
let missing = "";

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
function prepareHome() {
  writeEnvironment(session.home, { id: ENV_ID, name: "E2E Node" });
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV_ID });
}

before(async () => {
  const bytes = buildNodeArchive(session.root, VERSION);
  serveNodeDownloadsFrom(session.root, await serveArchive(bytes), VERSION, bytes);
  prepareHome();
  missing = await session.startDisplayAndPage();
  driver = session.driver;
});

after(async () => {
  await session.stop();
  server?.closeAllConnections();
  server?.close();
});

test("a Node.js service added from the menu downloads after confirmation and shows installed", async (t) => {
  if (missing) return t.skip(missing);
  await session.selectActivatedEnvironment(ENV_ID);
  await session.addServiceAndDownload("Node.js", VERSION);
  const card = By.css('[data-testid="service-card"][data-service-type="nodejs"]');
  await driver.wait(
    async () => (await driver.findElements(By.css('[data-testid="service-card"][data-install-state="installed"]'))).length > 0,
    LONG_WAIT_MS,
  );
  assert.equal(await driver.findElement(card).getAttribute("data-install-state"), "installed");
  const installed = join(session.home, ".quoma", "services", "nodejs", VERSION, "bin", "node");
  assert.ok(existsSync(installed));
  assert.equal(spawnSync(installed, { encoding: "utf8" }).stdout.trim(), VERSION);
});
