// A Node.js card in the real window through its life: a download cancelled while the server
// holds the archive, a new download from the card, the record switched on and off in the shell
// profiles, removal (after which the card's polls stop), and the quit flow with
// stopAllServicesOnExit on. The tests run in order on one window.
//
// The back end records no line per command and the polls use silent wrappers, so the calls are
// counted where they leave the page: a recorder wraps the bridge's message handler.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import {
  LONG_WAIT_MS, Session, WAIT_MS, buildNodeArchive, clickHoverAction, quomaBinary, serveNodeDownloadsFrom, settled,
  textShown, waitFor, waitUncovered, writeAppConfig, writeEnvironment, HELD_ANSWERS,
} from "./harness.mjs";

const VERSION = "v22.14.0";
const ARCHIVE = `node-${VERSION}-linux-x64.tar.gz`;
const ENV_ID = "e2e-card-env";
const SERVERS_ENV_ID = "e2e-servers-env";
const NGINX_ID = "0badcafe123456serv";
const PYTHON_ID = "0beefcafe123456serv";
const STAMP = "2026-01-01T00:00:00Z";
const POLLS = ["get_nodejs_download_progress", "check_nodejs_installed"];
// The dashboard keeps polling while quit_app is held; its calls are no part of the quit flow.
const BACKGROUND = [...POLLS, "get_system_info"];

// quoma is started by WebKitWebDriver, not by us: a wrapper in between keeps its exit code
// and its standard output.
class RecordedSession extends Session {
  constructor() {
    super();
    this.exitFile = join(this.root, "quoma.exit");
    this.outputFile = join(this.root, "quoma.out");
    this.wrapper = join(this.root, "quoma-recorded.sh");
    const real = quomaBinary();
    writeFileSync(
      this.wrapper,
      `#!/bin/sh\n'${real}' "$@" >'${this.outputFile}' 2>&1\necho $? >'${this.exitFile}'\n`,
    );
    chmodSync(this.wrapper, 0o755);
  }

  env(extra = {}) {
    return super.env({ QUOMA_BINARY: this.wrapper, ...extra });
  }
}

const session = new RecordedSession();
const home = session.home;
const installFolder = join(home, ".quoma", "services", "nodejs", VERSION);
const binFolder = join(installFolder, "bin");
let driver;
let missing = "";

// The archive server: while `holding`, a request gets its headers and a few bytes, then
// nothing more until the client goes away.
const archive = { bytes: null, holding: true, requests: 0, heldClosed: false };
let server;

async function serveArchive() {
  server = createServer((req, res) => {
    if (req.url !== `/dist/${VERSION}/${ARCHIVE}`) {
      res.writeHead(404);
      return res.end();
    }
    archive.requests += 1;
    res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": archive.bytes.length });
    if (!archive.holding) return res.end(archive.bytes);
    res.write(archive.bytes.subarray(0, 16));
    res.on("close", () => (archive.heldClosed = true));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server.address().port;
}

function writeJson(file, value) {
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(file, JSON.stringify(value));
}

function serviceRecord(id, name, type, version) {
  return { id, name, type, version, status: "inactive", sort: 0, metadata: {}, createdAt: STAMP, updatedAt: STAMP };
}

// The card's environment, activated by the start-up as the last-used one, and a second,
// inactive one holding a server record (nginx) and a non-server record (python) for the quit.
function prepareHome(port) {
  const envs = join(home, ".quoma", "envs");
  writeEnvironment(home, { id: ENV_ID, name: "E2E Card", sort: 0 });
  writeEnvironment(home, { id: SERVERS_ENV_ID, name: "E2E Servers", sort: 1 });
  writeJson(join(envs, SERVERS_ENV_ID, "nginx", "1.26.2", "service.json"), serviceRecord(NGINX_ID, "Nginx", "nginx", "1.26.2"));
  writeJson(join(envs, SERVERS_ENV_ID, "python", "3.12.7", "service.json"), serviceRecord(PYTHON_ID, "Python", "python", "3.12.7"));
  writeAppConfig(home, { lastUsedEnvironmentId: ENV_ID, stopAllServicesOnExit: true });
  serveNodeDownloadsFrom(session.root, port, VERSION, archive.bytes);
}

// Records every command the page sends (each call of a batch of polls too), with its arguments
// and the shell's reply. A command named in `__e2eHold` is kept back, with its batch, until
// `__e2eRelease()`, so that the record can be read before a call that ends the process.
const RECORDER = `
  if (!window.__e2eCalls) {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.quoma);
    const post = proto.postMessage;
    window.__e2eCalls = [];
    window.__e2eHold = [];
    ${HELD_ANSWERS}
    proto.postMessage = function (message) {
      const sent = message?.kind === "invoke" ? [message] : message?.kind === "batch" ? message.calls : null;
      if (!sent) return post.call(this, message);
      const calls = sent.map((m) => ({ command: m.command, args: m.args ?? {}, at: Date.now(), ok: null, error: null }));
      window.__e2eCalls.push(...calls);
      const answers = (reply) => (message.kind === "batch" && reply?.ok === true ? reply.value : [reply]);
      const send = () =>
        post.call(this, message).then(answered(message)).then((reply) => {
          calls.forEach((call, i) => {
            const answer = answers(reply)[i];
            call.ok = answer?.ok === true;
            if (!call.ok) call.error = String(answer?.error ?? reply?.error ?? "");
          });
          return reply;
        });
      if (!calls.some((c) => window.__e2eHold.includes(c.command))) return send();
      return new Promise((resolve) => (window.__e2eRelease = () => resolve(send())));
    };
  }
`;

async function calls() {
  return driver.executeScript("return window.__e2eCalls;");
}

async function cardPolls() {
  const list = await calls();
  return list.filter((c) => POLLS.includes(c.command) && c.args.version === VERSION);
}

async function pollCount() {
  return (await cardPolls()).length;
}

before(async () => {
  archive.bytes = buildNodeArchive(session.root, VERSION);
  prepareHome(await serveArchive());
  missing = await session.startDisplayAndPage();
  driver = session.driver;
  if (missing) return;
  await driver.executeScript(RECORDER);
});

after(async () => {
  await session.stop();
  server?.closeAllConnections();
  server?.close();
});

const cardLocator = By.css('[data-testid="service-card"][data-service-type="nodejs"]');
const card = () => driver.findElement(cardLocator);
const cardState = () => card().then((c) => c.getAttribute("data-install-state"));
const cardStatus = () => card().then((c) => c.findElement(By.css('[data-testid="service-status"]')).getText());
const inCard = async (title) => (await card()).findElements(By.css(`[title="${title}"]`));

const toast = (text) =>
  driver.wait(until.elementLocated(By.xpath(`//*[@data-sonner-toast][contains(., "${text}")]`)), WAIT_MS);

const clickCardAction = (locator) => clickHoverAction(driver, card, locator);

function managedBlock(profile) {
  const text = readFileSync(join(home, profile), "utf8");
  const begin = text.indexOf("# BEGIN Quoma Environment Block");
  const end = text.indexOf("# END Quoma Environment Block");
  assert.ok(begin >= 0 && end > begin, `${profile} holds the managed block`);
  return text.slice(begin, end);
}

const profilesHold = (folder) => [".bashrc", ".zshrc"].every((p) => managedBlock(p).includes(folder));
const profilesLack = (folder) => [".bashrc", ".zshrc"].every((p) => !managedBlock(p).includes(folder));

function needsPage(t) {
  if (missing) t.skip(missing);
  return !missing;
}

test("a download cancelled on the card stops, leaves nothing installed and offers the download again", async (t) => {
  if (!needsPage(t)) return;
  await session.selectActivatedEnvironment(ENV_ID);
  await session.addServiceAndDownload("Node.js", VERSION);

  // The server holds the archive: the card stays in the download with its cancel button.
  await driver.wait(settled(async () => (await cardState()) === "downloading"), WAIT_MS);
  assert.equal(archive.requests, 1);
  assert.equal((await inCard("取消下载")).length, 1);
  const cancel = (await inCard("取消下载"))[0];
  await waitUncovered(driver, cancel);
  await driver.actions().move({ origin: cancel }).click().perform();
  await toast("下载已取消");

  await driver.wait(settled(async () => (await cardState()) === "cancelled"), WAIT_MS);
  assert.equal((await inCard("取消下载")).length, 0);
  assert.equal((await inCard("下载安装")).length, 1);
  assert.match(await cardStatus(), /cancelled/);
  // The transfer really ended: the held connection was dropped and nothing is left behind.
  await waitFor(() => archive.heldClosed, WAIT_MS, "the held transfer to be dropped");
  assert.equal(existsSync(installFolder), false);
  const cancels = (await calls()).filter((c) => c.command === "cancel_download_nodejs");
  assert.deepEqual(
    cancels.map((c) => [c.args.version, c.ok]),
    [[VERSION, true]],
  );

  // The download button works again: this time the archive comes whole.
  archive.holding = false;
  await clickCardAction(By.css('[title="下载安装"]'));
  await driver.wait(settled(async () => (await cardState()) === "installed"), LONG_WAIT_MS);
  await toast(`开始下载 Node.js ${VERSION}`);
  assert.equal(archive.requests, 2);
  assert.equal(spawnSync(join(binFolder, "node"), { encoding: "utf8" }).stdout.trim(), VERSION);
});

test("the card's toggle puts the version's bin folder into the profiles and takes it out again", async (t) => {
  if (!needsPage(t)) return;
  assert.ok(profilesLack(binFolder));
  await clickCardAction(By.css('[title="active"]'));
  await waitFor(() => profilesHold(binFolder), WAIT_MS, "the bin folder in .bashrc and .zshrc");
  await toast("服务已启动");
  await driver.wait(settled(async () => (await cardStatus()) === "active"), WAIT_MS);

  await clickCardAction(By.css('[title="active"]'));
  await waitFor(() => profilesLack(binFolder), WAIT_MS, "the bin folder gone from .bashrc and .zshrc");
  await toast("服务已停止");
  await driver.wait(settled(async () => (await cardStatus()) === "inactive"), WAIT_MS);
});

test("removing the card deletes the record and its polls stop", async (t) => {
  if (!needsPage(t)) return;
  // The polls run while the card is shown: the window holds their calls while the answers
  // stay the same, so a call is under way, or has just been made.
  const since = Date.now();
  await waitFor(
    async () => (await cardPolls()).some((c) => c.ok === null || c.at >= since),
    WAIT_MS,
    "the card polls while it is shown",
  );

  const record = join(home, ".quoma", "envs", ENV_ID, "nodejs", VERSION, "service.json");
  assert.ok(existsSync(record));
  await clickCardAction(By.css('[aria-label="menu"]'));
  await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][contains(., "移除")]')), WAIT_MS).click();
  await driver.wait(settled(async () => (await driver.findElements(cardLocator)).length === 0), WAIT_MS);
  await driver.wait(until.elementLocated(textShown("暂无服务")), WAIT_MS);
  await waitFor(() => !existsSync(record), WAIT_MS, "the record's file removed");

  // A poll already under way may finish its second call; once none is under way, nothing more
  // for this version, and no call of it is left waiting in the window.
  await waitFor(async () => (await cardPolls()).every((c) => c.ok !== null), WAIT_MS, "the removed card's calls answered");
  const gone = await pollCount();
  // Every poll ticks on one clock, the card's on each tick, the dashboard's on every fourth:
  // by the second dashboard poll after this, a poll of the card still on the clock would
  // have gone out too (or be held, which the second check sees).
  const from = (await calls()).length;
  await waitFor(
    async () => (await calls()).slice(from).filter((c) => c.command === "get_system_info").length >= 2,
    WAIT_MS,
    "two dashboard polls after the card's last call",
  );
  assert.equal(await pollCount(), gone, "no poll of the removed card's version");
  assert.deepEqual((await cardPolls()).filter((c) => c.ok === null), [], "the removed card's held calls answered");
  // The installed version itself stays: removing a record uninstalls nothing.
  assert.ok(existsSync(join(binFolder, "node")));
});

test("quit with stopAllServicesOnExit asks the servers' status, stops none that is not running, and exits 0", async (t) => {
  if (!needsPage(t)) return;
  await driver.findElement(By.css('[title="设置"]')).click();
  await driver.wait(until.elementLocated(By.xpath('//*[@role="tab"][text()="通用"]')), WAIT_MS).click();
  await driver.wait(until.elementLocated(By.xpath('//button[contains(., "退出程序")]')), WAIT_MS).click();
  await driver.wait(until.elementLocated(By.xpath('//*[contains(text(), "所有运行中的服务将会被停止。")]')), WAIT_MS);
  await driver.executeScript('window.__e2eHold.push("quit_app");');
  const from = (await calls()).length;
  await driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="退出"]')).click();

  const flow = await waitFor(async () => {
    const list = (await calls()).slice(from).filter((c) => !BACKGROUND.includes(c.command));
    return list.some((c) => c.command === "quit_app") ? list : null;
  }, WAIT_MS, "the quit flow to reach quit_app");
  // Only the server record is asked for its status; its version is not installed, so
  // no server of it runs and none is stopped.
  const asked = flow.filter((c) => /^get_\w+_service_status$/.test(c.command));
  assert.deepEqual(
    asked.map((c) => [c.command, c.args.environmentId, c.args.serviceData?.id]),
    [["get_nginx_service_status", SERVERS_ENV_ID, NGINX_ID]],
  );
  assert.equal(asked[0].ok, true, asked[0].error);
  assert.deepEqual(flow.filter((c) => /^stop_/.test(c.command)), []);
  assert.equal(flow.at(-1).command, "quit_app");

  // Released after this script has answered: the process may end before any later reply.
  await driver.executeScript("setTimeout(() => window.__e2eRelease(), 200);");
  const code = await waitFor(() => {
    try {
      return readFileSync(session.exitFile, "utf8").trim() || null;
    } catch {
      return null;
    }
  }, WAIT_MS, "quoma to exit");
  assert.equal(code, "0");
  assert.match(readFileSync(session.outputFile, "utf8"), /应用程序即将退出/);
});
