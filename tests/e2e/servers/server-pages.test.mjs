// The server pages and cards in the real window against the real servers of the rig: MongoDB
// (the stand-in mongod, the real mongosh) initialised with its progress shown step by step,
// started and administered; MariaDB (on the port and folders saved before its first start,
// which its page shows with its my.cnf) and PostgreSQL started and stopped from their pages with
// their cards following; removing MariaDB's record, which holds its databases, asks first and
// 取消 keeps it; the environment switched off while PostgreSQL runs is refused with the reason
// shown and changes nothing, and so is the sweep of the page loaded again, which leaves the
// environment active with the reason shown; Nginx (built from the real source) started from its page, serving
// its default page; the status polls; screenshots of every server page; and the quit with
// stopAllServicesOnExit, after which no server of the test runs. One window serves all tests,
// in order, so each server starts as few times as the checks allow.
//
// Runs inside tests/rig/sandbox.sh as its unprivileged user (tests/blackbox/server_pages_e2e.sh).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, buttonNamed, clickHoverAction, dialogField, inDialog, quomaBinary, retryStale, settled, textShown, waitFor, writeAppConfig } from "../harness.mjs";
import { PROBE, callsOf, delayReplies, pageNow, pageTimerFired, probe, probeReport } from "./page-probe.mjs";
import { VERSIONS, accepts, install, serveRig, serverProcesses, writeSources } from "./rig.mjs";

// MariaDB refuses a socket path over 107 bytes, and its socket lies in the record's folder:
// the session's folder is short (a download measures the page's 39-character ids).
const ENV_ID = "e2e-srv";
const OTHER_ENV_ID = "e2e-empty-env";
const RECORDS = {
  mongodb: { id: "e2e-mongodb", name: "MongoDB", type: "mongodb", version: VERSIONS.mongodb },
  mariadb: { id: "e2e-mariadb", name: "MariaDB", type: "mariadb", version: VERSIONS.mariadb },
  postgresql: { id: "e2e-postgresql", name: "PostgreSQL", type: "postgresql", version: VERSIONS.postgresql },
  nginx: { id: "e2e-nginx", name: "Nginx", type: "nginx", version: VERSIONS.nginx },
};
// The default nginx.conf of a new record listens here.
const NGINX_PORT = 8080;
const ADMIN_PASSWORD = "E2e admin pw 9";
const USER = { name: "e2e_app_user", password: "E2e user pw 5" };
const DATABASE = "e2e_app";
const PG_PORT = 5433;
const MARIADB_PORT = 3317;
// A loaded 2-core machine may take long for a first start (a data folder is initialised).
const SERVER_WAIT = 180000;

// quoma is started by WebKitWebDriver, not by us: a wrapper keeps its exit code.
class ServerSession extends Session {
  constructor() {
    super({ short: true });
    this.exitFile = join(this.root, "quoma.exit");
    this.wrapper = join(this.root, "quoma-recorded.sh");
    writeFileSync(this.wrapper, `#!/bin/sh\n'${quomaBinary()}' "$@"\necho $? >'${this.exitFile}'\n`);
    chmodSync(this.wrapper, 0o755);
  }

  env(extra = {}) {
    return super.env({ QUOMA_BINARY: this.wrapper, ...extra });
  }
}

const session = new ServerSession();
const home = session.home;
const services = join(home, ".quoma", "services");
const recordFolder = (type) => join(home, ".quoma", "envs", ENV_ID, type, VERSIONS[type]);
const stored = (type) => JSON.parse(readFileSync(join(recordFolder(type), "service.json"), "utf8"));
let driver;
let missing = "";
let rig;

const invoke = (command, args) => session.invoke(command, args);
const withRecord = (type, extra = {}) => ({ environmentId: ENV_ID, serviceData: stored(type), ...extra });

before(async () => {
  if (!process.env.QUOMA_IN_SANDBOX) {
    missing = "runs inside the server sandbox (tests/blackbox/server_pages_e2e.sh)";
    return;
  }
  rig = await serveRig();
  process.env.QUOMA_SOURCES = writeSources(session.root, rig.port);
  await session.startDisplay({ screen: "1600x1000" });
  writeAppConfig(home, { lastUsedEnvironmentId: ENV_ID });
  session.createEnvironment(ENV_ID, "E2E 服务器", Object.values(RECORDS));
  session.createEnvironment(OTHER_ENV_ID, "E2E 空环境");
  await Promise.all(Object.entries(VERSIONS).map(([type, version]) => install(session, type, version)));
  // Settings another client stored in the MariaDB record, which its first start uses: the page
  // shows them.
  invoke("set_mariadb_data_path", withRecord("mariadb", { dataPath: join(recordFolder("mariadb"), "data") }));
  invoke("set_mariadb_log_path", withRecord("mariadb", { logPath: join(recordFolder("mariadb"), "logs") }));
  invoke("set_mariadb_port", withRecord("mariadb", { port: MARIADB_PORT }));
  missing = await session.startPageIn(ENV_ID);
  driver = session.driver;
  if (!missing) await driver.executeScript(PROBE);
});

after(async () => {
  // The window's own log records, for a failure's reader.
  const artifacts = process.env.QUOMA_ARTIFACT_DIR;
  if (artifacts && session.driverProcess) writeFileSync(join(artifacts, "quoma.log"), session.driverProcess.output);
  await session.stop();
  rig?.server.close();
});

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

const frame = (record) =>
  By.xpath(`//*[@data-testid="service-page-frame"][.//*[normalize-space(.)="ServId: ${record.id}"]]`);
const inFrame = (record, xpath) =>
  By.xpath(`//*[@data-testid="service-page-frame"][.//*[normalize-space(.)="ServId: ${record.id}"]]${xpath}`);
const cardStatus = (type) =>
  By.css(`[data-testid="service-card"][data-service-type="${type}"] [data-testid="service-status"]`);

async function openPage(record) {
  await session.openServicePage(record.type);
  await driver.wait(until.elementLocated(frame(record)), WAIT_MS);
}

async function enabledButton(locator, timeout = WAIT_MS) {
  return driver.wait(
    settled(async () => {
      const found = await driver.findElements(locator);
      return found.length > 0 && (await found[0].isEnabled()) ? found[0] : false;
    }),
    timeout,
    `enabled ${locator}`,
  );
}

const click = (locator, timeout) => retryStale(async () => (await enabledButton(locator, timeout)).click());

const shown = (locator, timeout = WAIT_MS) =>
  driver.wait(settled(async () => (await driver.findElements(locator)).length > 0), timeout, `shown ${locator}`);

// The card's status line without blanks: "active·running".
const cardReads = (type, text, timeout = WAIT_MS) =>
  driver.wait(
    settled(async () => (await driver.findElement(cardStatus(type)).getText()).replace(/\s+/g, "") === text),
    timeout,
    `the ${type} card reading "${text}"`,
  );

// Waits for the notification `text`; an error notification shown meanwhile fails at once
// with its text.
async function toastShown(text, timeout = WAIT_MS) {
  const since = (await pageNow(driver)) - 15000;
  const failure = await driver.wait(
    async () => {
      const errors = await driver.executeScript(
        `return [...document.querySelectorAll('[data-sonner-toast][data-type="error"]')].map((t) => t.textContent).join("|");`,
      );
      if (errors) return errors;
      return (await session.toasts()).includes(text) ? "ok" : false;
    },
    timeout,
    `notification ${text}`,
  ).catch(async (error) => {
    error.message += ` (shown: ${(await session.toasts().catch(() => "")) || "none"})`;
    error.message += `\nwhat the page saw from 15 s before the wait:\n${await probeReport(driver, since).catch((e) => e.message)}`;
    throw error;
  });
  assert.equal(failure, "ok", `an error instead of "${text}"`);
}

// Whether some process of the sandbox runs a program of this install.
const runsFrom = (type) => serverProcesses(join(services, type)).length > 0;

test("MongoDB: initialised from its page with each step shown, started, its database and a user administered", async (t) => {
  if (!needsPage(t)) return;
  const record = RECORDS.mongodb;
  await openPage(record);
  await shown(textShown("MongoDB 尚未初始化"));
  await click(inFrame(record, '//button[normalize-space(.)="立即初始化"]'));
  const password = await driver.wait(until.elementLocated(dialogField("管理员密码")), WAIT_MS);
  await password.sendKeys(ADMIN_PASSWORD);
  await click(inDialog('//button[normalize-space(.)="开始初始化"]'));
  await toastShown("MongoDB 初始化成功", SERVER_WAIT);

  // Every step arrived, in order, and the progress line showed them as they came: the
  // administrator step runs a temporary server and the shell tool, long enough to be seen.
  const { events, shown: lines } = await probe(driver);
  assert.deepEqual(
    [...new Set(events.map((e) => e.step))],
    [
      "mongodb_check_installation",
      "mongodb_check_existing",
      "mongodb_create_directories",
      "mongodb_create_keyfile",
      "mongodb_create_config",
      "mongodb_create_admin",
      "mongodb_init_replica_set",
      "mongodb_complete",
    ],
  );
  // The line reads "准备初始化..." until the first event is drawn.
  const expectedLines = events.map((e) => `${e.message}步骤: ${labelOf(e.step)}`);
  let next = 0;
  for (const line of lines.filter((l) => l !== "准备初始化...")) {
    const at = expectedLines.indexOf(line, next);
    assert.ok(at >= 0, `"${line}" shown out of order: ${JSON.stringify(lines)}`);
    next = at + 1;
  }
  assert.ok(lines.includes("MongoDB: 启动临时实例并创建管理员用户...步骤: 创建管理员用户"), JSON.stringify(lines));

  // The record names its files; the password stays in the keychain, never in service.json.
  await waitFor(() => typeof stored("mongodb").metadata?.MONGODB_CONFIG === "string", WAIT_MS, "MONGODB_CONFIG stored");
  const metadata = stored("mongodb").metadata;
  assert.ok(existsSync(metadata.MONGODB_CONFIG), metadata.MONGODB_CONFIG);
  assert.equal(metadata.MONGODB_ADMIN_USERNAME, "admin");
  assert.ok(!readFileSync(join(recordFolder("mongodb"), "service.json"), "utf8").includes(ADMIN_PASSWORD));
  await driver.wait(settled(async () => (await driver.findElements(textShown("MongoDB 尚未初始化"))).length === 0), WAIT_MS);

  await click(inFrame(record, '//button[normalize-space(.)="启动"]'));
  await toastShown("MongoDB 服务启动成功", SERVER_WAIT);
  await shown(inFrame(record, '//*[normalize-space(.)="运行中"]'));
  await cardReads("mongodb", "active·running");
  assert.ok(await accepts(27017));

  // A database made by another client shows up in the page's list and opens onto its
  // collections.
  invoke("create_mongodb_database", withRecord("mongodb", { databaseName: DATABASE }));
  const row = inFrame(record, `//ul[@aria-label="数据库列表"]//button[.//*[normalize-space(.)="${DATABASE}"]]`);
  await shown(row);
  await click(row);
  await driver.wait(
    settled(async () => (await driver.findElement(row).getAttribute("aria-expanded")) === "true"),
    WAIT_MS,
  );

  // Create a user with read-write access to the database.
  await click(inFrame(record, '//button[normalize-space(.)="创建用户"]'));
  await (await driver.wait(until.elementLocated(inDialog('//input[@placeholder="输入用户名"]')), WAIT_MS)).sendKeys(USER.name);
  await driver.findElement(inDialog('//input[@placeholder="输入密码"]')).sendKeys(USER.password);
  await click(inDialog(`//input[@aria-label="${DATABASE} 读写"]`));
  await click(inDialog('//button[normalize-space(.)="创建用户"]'));
  await toastShown("用户创建成功", 60000);
  await shown(inFrame(record, `//*[@data-testid="mongodb-user"][.//*[normalize-space(.)="${DATABASE}: readWrite"]]`));
  assert.deepEqual(serverRoles(), [{ role: "readWrite", db: DATABASE }]);
  // The password reached the server: the user signs in with it.
  const signIn = mongosh(["-u", USER.name, "-p", USER.password, "--authenticationDatabase", "admin", "--eval", "db.runCommand({connectionStatus: 1}).authInfo.authenticatedUsers[0].user"]);
  assert.equal(signIn.stdout.trim(), USER.name, signIn.stderr);

  // Edit its roles: read-only on the database, and read on admin.
  await click(inFrame(record, `//*[@data-testid="mongodb-user"][.//*[normalize-space(.)="${USER.name}"]]//button[normalize-space(.)="编辑权限"]`));
  await click(inDialog(`//input[@aria-label="${DATABASE} 只读"]`));
  await click(inDialog('//input[@aria-label="admin 只读"]'));
  await click(inDialog('//button[normalize-space(.)="保存更改"]'));
  await toastShown("用户权限更新成功", 60000);
  await shown(inFrame(record, `//*[@data-testid="mongodb-user"][.//*[normalize-space(.)="${DATABASE}: read"]]`));
  assert.deepEqual(
    serverRoles().sort((a, b) => a.db.localeCompare(b.db)),
    [{ role: "read", db: "admin" }, { role: "read", db: DATABASE }],
  );

  // Delete it after the page's own confirmation.
  await click(inFrame(record, `//button[@title="删除用户 ${USER.name}"]`));
  await shown(inDialog(`//*[contains(., '确定要删除用户 "${USER.name}" 吗？此操作不可撤销。')]`));
  await click(inDialog('//button[normalize-space(.)="删除"]'));
  await toastShown("用户删除成功", 60000);
  await driver.wait(
    settled(async () => (await driver.findElements(By.xpath(`//*[@data-testid="mongodb-user"]`))).length === 0),
    WAIT_MS,
  );
  assert.equal(serverUser(), undefined);
});

const STEP_LABELS = {
  mongodb_check_installation: "检查安装状态",
  mongodb_check_existing: "检查初始化状态",
  mongodb_create_directories: "创建目录结构",
  mongodb_create_keyfile: "生成安全密钥",
  mongodb_create_config: "创建配置文件",
  mongodb_create_admin: "创建管理员用户",
  mongodb_init_replica_set: "初始化副本集",
  mongodb_complete: "完成",
};
const labelOf = (step) => STEP_LABELS[step] ?? step;

// mongosh of the install against the running server, as the administrator unless told.
function mongosh(args) {
  const tool = join(services, "mongodb", VERSIONS.mongodb, "bin", "mongosh");
  return spawnSync(tool, ["--quiet", "--port", "27017", ...args], { env: session.env(), encoding: "utf8", timeout: 60000 });
}

function serverUser() {
  const reply = invoke("list_mongodb_users", withRecord("mongodb"));
  return reply.data.users.find((u) => u.user === USER.name);
}
const serverRoles = () => serverUser()?.roles.map(({ role, db }) => ({ role, db }));

// Presses a hover action of the card of `type`, under the pointer as a user would. A press the
// page never received as a click on that button (the driver's pointer can land while the list
// redraws under it) is made again once; a click that arrived and did nothing fails later, in
// the wait for what it should have done.
async function clickCardAction(type, title) {
  for (let attempt = 1; ; attempt++) {
    const since = await pageNow(driver);
    await clickHoverAction(
      driver,
      () => driver.findElement(By.css(`[data-testid="service-card"][data-service-type="${type}"] [role="button"]`)),
      By.css(`[title="${title}"]`),
    );
    const arrived = await driver
      .wait(
        () =>
          driver.executeScript(
            `return window.__e2e?.presses.some((p) => p.at >= arguments[0] && p.type === "click" && p.button === arguments[1] && p.card === arguments[2]) ?? true;`,
            since,
            title,
            type,
          ),
        WAIT_MS,
      )
      .catch(() => false);
    if (arrived) return;
    const report = await probeReport(driver, since);
    if (attempt === 2) throw new Error(`the ${type} card's "${title}" button never received a click\n${report}`);
    console.log(`# the ${type} card's "${title}" button received no click; pressing again\n# ${report.replaceAll("\n", "\n# ")}`);
  }
}

test("MariaDB: switched off and on from its card, its page shows the stored settings, starts the server and stops it, the card following", async (t) => {
  if (!needsPage(t)) return;
  const record = RECORDS.mariadb;
  await openPage(record);
  // The card's toggle takes the record out of the environment and back; the page follows.
  await clickCardAction("mariadb", "active");
  await toastShown("服务已停止");
  await cardReads("mariadb", "inactive");
  await shown(inFrame(record, '//*[normalize-space(.)="服务状态"]/following-sibling::*[normalize-space(.)="未激活"]'));
  assert.equal((await driver.findElements(inFrame(record, '//button[normalize-space(.)="启动"]'))).length, 0);
  await clickCardAction("mariadb", "active");
  await toastShown("服务已启动");
  await cardReads("mariadb", "active·stopped");
  const field = (label) => inFrame(record, `//label[normalize-space(.)="${label}"]/following-sibling::div//input`);
  await driver.wait(
    settled(async () => (await driver.findElement(field("数据目录")).getAttribute("value")) === join(recordFolder("mariadb"), "data")),
    WAIT_MS,
    "the stored data folder shown",
  );
  assert.equal(await driver.findElement(field("日志目录")).getAttribute("value"), join(recordFolder("mariadb"), "logs"));
  assert.equal(await driver.findElement(field("配置文件")).getAttribute("value"), join(recordFolder("mariadb"), "my.cnf"));
  const portCell = inFrame(record, `//*[normalize-space(.)="端口"]/following-sibling::*[normalize-space(.)="${MARIADB_PORT}"]`);
  await shown(portCell);
  await shown(inFrame(record, '//*[normalize-space(.)="服务状态"]/following-sibling::*[normalize-space(.)="已停止"]'));

  await click(inFrame(record, '//button[normalize-space(.)="启动"]'));
  await toastShown("MariaDB 服务启动成功", SERVER_WAIT);
  await shown(inFrame(record, '//*[normalize-space(.)="服务状态"]/following-sibling::*[normalize-space(.)="运行中"]'));
  await cardReads("mariadb", "active·running");
  // The port saved before the first start is the one the server listens on, and the page shows it.
  assert.ok(await accepts(MARIADB_PORT));
  assert.equal(await accepts(3306), false);
  await shown(portCell);
  // The folders the settings name are the server's own.
  assert.ok(existsSync(join(recordFolder("mariadb"), "data", "mysql")));
  assert.ok(existsSync(join(recordFolder("mariadb"), "logs")));
  assert.equal((await enabledButton(inFrame(record, '//button[normalize-space(.)="停止"]'))) !== false, true);
  assert.equal(await driver.findElement(inFrame(record, '//button[normalize-space(.)="启动"]')).isEnabled(), false);

  // Saving the data folder stores it in the record and keeps the page's copy in step.
  await click(inFrame(record, '//button[@title="保存数据目录配置"]'));
  await toastShown("数据目录设置成功");

  await click(inFrame(record, '//button[normalize-space(.)="停止"]'));
  await toastShown("MariaDB 服务已停止", SERVER_WAIT);
  await shown(inFrame(record, '//*[normalize-space(.)="服务状态"]/following-sibling::*[normalize-space(.)="已停止"]'));
  await cardReads("mariadb", "active·stopped");
  assert.equal(await accepts(MARIADB_PORT), false);
  assert.equal(runsFrom("mariadb"), false);
  assert.equal(stored("mariadb").metadata.MARIADB_LOG, join(recordFolder("mariadb"), "logs"));
});

test("MariaDB holding its databases: 移除 asks, naming its data folder; 取消 keeps the record and its data", async (t) => {
  if (!needsPage(t)) return;
  // Stopped and initialised since the test above; switched off, as a removal needs.
  await clickCardAction("mariadb", "active");
  await toastShown("服务已停止");
  await cardReads("mariadb", "inactive");
  const card = () => driver.findElement(By.css('[data-testid="service-card"][data-service-type="mariadb"] [role="button"]'));
  await clickHoverAction(driver, card, By.css('[aria-label="menu"]'));
  await click(By.xpath('//*[@role="menuitem"][normalize-space(.)="移除"]'));
  const data = join(recordFolder("mariadb"), "data");
  await shown(By.xpath(`//*[@role="dialog"][contains(normalize-space(.), "将同时删除数据目录 ${data} 中的所有数据库")]`));
  await click(inDialog('//button[normalize-space(.)="取消"]'));
  await waitFor(
    async () => (await driver.executeScript(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
    WAIT_MS,
    "the question closed",
  );
  assert.ok(existsSync(join(data, "mysql")), "the databases stay");
  assert.equal(stored("mariadb").id, RECORDS.mariadb.id);
  await clickCardAction("mariadb", "active");
  await toastShown("服务已启动");
  await cardReads("mariadb", "active·stopped");
});

test("PostgreSQL: a port saved on its page is the one the next start uses; the page follows starts made elsewhere", async (t) => {
  if (!needsPage(t)) return;
  const record = RECORDS.postgresql;
  await openPage(record);
  const port = await driver.wait(until.elementLocated(By.css("#pg-port")), WAIT_MS);
  await driver.wait(until.elementIsEnabled(port), WAIT_MS);
  await port.clear();
  await port.sendKeys(String(PG_PORT));
  await click(inFrame(record, '//button[@aria-label="保存端口"]'));
  await toastShown("端口设置成功");
  await waitFor(() => stored("postgresql").metadata?.PGPORT === PG_PORT, WAIT_MS, "PGPORT stored");

  await click(inFrame(record, '//button[normalize-space(.)="启动"]'));
  await toastShown("PostgreSQL 服务启动成功", SERVER_WAIT);
  await shown(inFrame(record, '//*[normalize-space(.)="运行中"]'));
  await cardReads("postgresql", "active·running");
  assert.ok(await accepts(PG_PORT), "the server listens on the saved port");
  assert.equal(await accepts(5432), false);

  await click(inFrame(record, '//button[normalize-space(.)="停止"]'));
  await toastShown("PostgreSQL 服务停止成功", SERVER_WAIT);
  await shown(inFrame(record, '//*[normalize-space(.)="已停止"]'));
  await cardReads("postgresql", "active·stopped");
  assert.equal(runsFrom("postgresql"), false);

  // Started by another client: the page and the card see it at their next polls.
  invoke("start_postgresql_service", withRecord("postgresql"));
  await shown(inFrame(record, '//*[normalize-space(.)="运行中"]'));
  await cardReads("postgresql", "active·running");
});

test("the environment switched off while its PostgreSQL runs: refused with the reason shown; its row, record and ~/.bashrc stay", async (t) => {
  if (!needsPage(t)) return;
  // PostgreSQL runs since the test above.
  await cardReads("postgresql", "active·running");
  const profile = readFileSync(join(home, ".bashrc"), "utf8");
  assert.ok(profile.includes(join(services, "postgresql")), "the PostgreSQL line is in the profile");
  const row = () => driver.findElement(By.xpath('//*[@data-testid="environment-row"][.//*[normalize-space(.)="E2E 服务器"]]'));
  await clickHoverAction(driver, row, By.css('[aria-label="switch"]'));
  await session.toastShown('停用环境 "E2E 服务器" 失败', WAIT_MS);
  // The first running server of the environment is named (MongoDB runs too).
  assert.match(await session.toasts(), /停用失败: [^|]* 正在运行 \(pid \d+\)，请先停止该服务/);
  assert.equal(readFileSync(join(home, ".bashrc"), "utf8"), profile);
  assert.equal(stored("postgresql").status, "active");
  assert.equal(JSON.parse(readFileSync(join(home, ".quoma", "envs", ENV_ID, "environment.json"), "utf8")).status, "active");
  // The row is drawn again as the polls answer: look it up again if it went.
  const title = await retryStale(async () => (await row().findElement(By.css('[aria-label="switch"]'))).getAttribute("title"));
  assert.equal(title, "停用环境");
  await cardReads("postgresql", "active·running");
  // The tests below fail on any error notification still shown.
  await waitFor(
    // Counted in the page: a notification on its way out goes stale under a driver's lookup.
    async () => (await driver.executeScript(`return document.querySelectorAll('[data-sonner-toast][data-type="error"]').length;`)) === 0,
    WAIT_MS,
    "the refusal's notification gone",
  );
});

test("the page loaded again while the environment's servers run: its start-up leaves it active and says why", async (t) => {
  if (!needsPage(t)) return;
  // PostgreSQL and MongoDB run since the tests above: the start-up's sweep is refused.
  await cardReads("postgresql", "active·running");
  await driver.navigate().refresh();
  await session.toastShown('停用环境 "E2E 服务器" 失败', SERVER_WAIT);
  assert.match(await session.toasts(), /正在运行 \(pid \d+\)，请先停止该服务/);
  await driver.executeScript(PROBE);
  const row = By.css(`[data-environment-id="${ENV_ID}"]`);
  assert.equal(await (await driver.wait(until.elementLocated(row), WAIT_MS)).getAttribute("data-status"), "active");
  assert.equal(JSON.parse(readFileSync(join(home, ".quoma", "envs", ENV_ID, "environment.json"), "utf8")).status, "active");
  await session.selectActivatedEnvironment(ENV_ID);
  await cardReads("postgresql", "active·running");
  await cardReads("mongodb", "active·running");
  await waitFor(
    async () => (await driver.executeScript(`return document.querySelectorAll('[data-sonner-toast][data-type="error"]').length;`)) === 0,
    WAIT_MS,
    "the refusal's notification gone",
  );
});

test("Nginx: started from its page, it serves its default page and its card follows", async (t) => {
  if (!needsPage(t)) return;
  const record = RECORDS.nginx;
  await openPage(record);
  await click(inFrame(record, '//button[normalize-space(.)="启动"]'));
  await toastShown("Nginx 服务启动成功", SERVER_WAIT);
  await cardReads("nginx", "active·running");
  await enabledButton(inFrame(record, '//button[normalize-space(.)="停止"]'));
  const page = await fetch(`http://127.0.0.1:${NGINX_PORT}/`);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /Welcome to nginx!/);
});

test("status polls send one call at a time, stay out of the diagnostics and stop with their card and page", async (t) => {
  if (!needsPage(t)) return;
  const record = RECORDS.mariadb;
  await openPage(record);
  // Slow replies: a poll that does not wait for its last reply piles calls up. Two pollers
  // ask for the MariaDB status here, its card and its page; the window holds a status call
  // while its answer stays the same, so each poller keeps at most one call under way. The
  // page's clock then passes four ticks of the card's poll and two of the page's: a poller
  // that did not wait would have sent again on each.
  const command = "get_mariadb_service_status";
  await delayReplies(driver, command, 2000);
  await pageTimerFired(driver, 2000);
  await waitFor(async () => (await callsOf(driver, command)).length >= 2, WAIT_MS, "the card and the page to ask for the status");
  const most = (await probe(driver)).most[command];
  assert.ok(most <= 2, `${most} status calls outstanding at once`);
  await delayReplies(driver, command, 0);

  // Silent: the diagnostics list holds no record of any status call.
  await driver.findElement(By.css('[title="诊断"]')).click();
  await shown(By.css('[data-testid="log-panel"]'));
  const messages = await driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="log-row"]')].map((row) => row.textContent);`,
  );
  assert.ok(messages.length > 0);
  const noisy = messages.filter((m) => /服务状态|获取服务下载进度|检查服务是否已安装/.test(m));
  assert.deepEqual(noisy, []);
  await driver.findElement(By.css('[title="关闭"]')).click();

  // Another environment: this one's cards and page go away, and so do their polls. The
  // dashboard's own poll (every 2 s) measures the time.
  await driver.findElement(By.css(`[data-environment-id="${OTHER_ENV_ID}"]`)).click();
  await shown(By.xpath('//*[normalize-space(.)="暂无服务"]'));
  const gone = await pageNow(driver);
  await waitFor(async () => (await callsOf(driver, "get_system_info", gone)).length >= 3, WAIT_MS, "three dashboard polls");
  const statusCommands = Object.keys(RECORDS).map((type) => `get_${type}_service_status`);
  const late = (await probe(driver)).calls.filter((c) => statusCommands.includes(c.command) && c.at > gone + 100);
  assert.deepEqual(late, []);
  await driver.findElement(By.css(`[data-environment-id="${ENV_ID}"]`)).click();
  await cardReads("postgresql", "active·running");
});

test("the dashboard lists the environment's running servers with what their processes use", async (t) => {
  if (!needsPage(t)) return;
  // MongoDB, PostgreSQL and Nginx run since the tests above; MariaDB is stopped.
  await click(By.xpath('//*[@data-testid="service-list"]//button[normalize-space(.)="服务"]'));
  await shown(By.css('[data-testid="system-dashboard"]'));
  const rows = () =>
    driver.executeScript(`return [...document.querySelectorAll('[data-testid="server-usage-row"]')].map((r) => r.textContent);`);
  const running = ["MongoDB", "PostgreSQL", "Nginx"];
  await waitFor(
    async () => {
      const listed = await rows();
      return listed.length === running.length && running.every((name) => listed.some((r) => r.startsWith(`${name} `)));
    },
    WAIT_MS,
    "the running servers on the dashboard",
  );
  for (const row of await rows()) assert.match(row, /CPU \d+\.\d% · 内存 [1-9][\d.]* (KB|MB|GB)$/, row);
  assert.ok((await rows()).every((r) => !r.startsWith("MariaDB")));
  session.screenshot(join(process.env.QUOMA_ARTIFACT_DIR ?? session.root, "dashboard-servers.png"));
});

const SIZES = [
  [1024, 700],
  [1400, 900],
];
const THEME_TITLES = ["切换到暗色主题", "切换到跟随系统", "切换到亮色主题"];

// The window's inner size, as the page measures it.
async function resizeWindow(width, height) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(
    async () => driver.executeScript("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", width, height),
    WAIT_MS,
    `a ${width}x${height} window`,
  );
}

// The theme switch of the environment panel's action bar, pressed until `theme` is applied;
// its title names the theme a press switches to.
async function applyTheme(theme) {
  const themed = () => driver.executeScript("return document.documentElement.classList.contains(arguments[0]);", theme);
  const anySwitch = By.xpath(THEME_TITLES.map((title) => `//button[@title="${title}"]`).join(" | "));
  for (let press = 0; press < 3 && !(await themed()); press++) {
    const button = await driver.wait(until.elementLocated(anySwitch), WAIT_MS);
    const title = await button.getAttribute("title");
    await button.click();
    await shown(By.xpath(`//button[@title!="${title}"][${THEME_TITLES.map((t) => `@title="${t}"`).join(" or ")}]`));
  }
  await driver.wait(themed, WAIT_MS, `the ${theme} theme`);
}

// What each page shows once it has loaded what it shows.
const LOADED = {
  mongodb: inFrame(RECORDS.mongodb, `//ul[@aria-label="数据库列表"]//*[normalize-space(.)="${DATABASE}"]`),
  mariadb: inFrame(RECORDS.mariadb, `//input[@value="${join(recordFolder("mariadb"), "data")}"]`),
  postgresql: inFrame(RECORDS.postgresql, `//input[@id="pg-port"][@value="${PG_PORT}"]`),
  nginx: inFrame(RECORDS.nginx, '//button[normalize-space(.)="停止"]'),
};

// The texts of the page frame's buttons, labels, headings and badges that run over more than
// one line (a squeezed button breaks even two characters apart), and the texts clipped by a
// box that does not mean to cut them (no ellipsis).
const BROKEN_TEXTS = `
  const frame = document.querySelector('[data-testid="service-page-frame"]');
  const broken = [];
  for (const el of frame.querySelectorAll("button, label, h1, h2, h3, span, [role=status]")) {
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === "") continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top));
      if (tops.length > 1 && Math.max(...tops) - Math.min(...tops) > 2) broken.push("wraps: " + node.textContent.trim());
    }
    const style = getComputedStyle(el);
    if (el.scrollWidth > el.clientWidth + 1 && style.overflowX !== "visible" && style.textOverflow !== "ellipsis")
      broken.push("clipped: " + el.textContent.trim());
  }
  return broken;
`;

// Scrolls the page's area to its `part`th window-full; answers whether more follows.
const SCROLL_PAGE = `
  const area = document.querySelector('[data-testid="service-page-frame"]').children[1];
  const step = area.clientHeight - 40;
  area.scrollTop = Math.min((arguments[0] - 1) * step, area.scrollHeight - area.clientHeight);
  return area.scrollTop + area.clientHeight < area.scrollHeight - 1;
`;

test("screenshots of every server page in both themes at 1024x700 and 1400x900", async (t) => {
  if (!needsPage(t)) return;
  const dir = process.env.QUOMA_ARTIFACT_DIR ?? join(session.root, "artifacts");
  mkdirSync(dir, { recursive: true });
  const toastsGone = () =>
    driver.wait(async () => (await driver.findElements(By.css("[data-sonner-toast]"))).length === 0, WAIT_MS, "no notification");
  for (const theme of ["light", "dark"]) {
    await resizeWindow(...SIZES[1]);
    await applyTheme(theme);
    for (const [width, height] of SIZES) {
      await resizeWindow(width, height);
      for (const [type, record] of Object.entries(RECORDS)) {
        await openPage(record);
        await shown(LOADED[type]);
        await toastsGone();
        assert.deepEqual(await driver.executeScript(BROKEN_TEXTS), [], `${type} at ${width}x${height}`);
        // The page's scrolling area, one window-full after the other (a little overlap).
        for (let part = 1; ; part++) {
          const more = await driver.executeScript(SCROLL_PAGE, part);
          await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
          const name = `${type}-${theme}-${width}x${height}${part === 1 ? "" : `-${part}`}.png`;
          session.screenshot(join(dir, name));
          if (!more) break;
        }
      }
    }
  }
  await resizeWindow(...SIZES[1]);
});

test("quit with stopAllServicesOnExit on stops every server of the environments and exits 0", async (t) => {
  if (!needsPage(t)) return;
  // MongoDB, PostgreSQL and Nginx run since the tests above; MariaDB is started again.
  await openPage(RECORDS.mariadb);
  await click(inFrame(RECORDS.mariadb, '//button[normalize-space(.)="启动"]'));
  await toastShown("MariaDB 服务启动成功", SERVER_WAIT);
  await cardReads("mariadb", "active·running");
  for (const type of Object.keys(RECORDS)) assert.ok(runsFrom(type), `${type} runs before the quit`);

  await driver.findElement(By.css('[title="设置"]')).click();
  await click(By.xpath('//*[@role="dialog"]//*[@role="tab"][normalize-space(.)="系统"]'));
  await click(By.xpath('//*[@role="dialog"]//*[@role="switch"][@aria-label="退出时停止所有服务"]'));
  await toastShown("已启用退出时停止所有服务");
  assert.equal(JSON.parse(readFileSync(join(home, ".quoma.json"), "utf8")).stopAllServicesOnExit, true);
  await click(By.xpath('//*[@role="dialog"]//*[@role="tab"][normalize-space(.)="通用"]'));
  await click(By.xpath('//*[@role="dialog"]//button[contains(., "退出程序")]'));
  await shown(textShown("所有运行中的服务将会被停止。"));
  await click(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="退出"]'));

  await waitFor(() => existsSync(session.exitFile), SERVER_WAIT, "the window's exit");
  assert.equal(readFileSync(session.exitFile, "utf8").trim(), "0");
  assert.deepEqual(serverProcesses(services), []);
  for (const port of [27017, MARIADB_PORT, PG_PORT, NGINX_PORT]) assert.equal(await accepts(port), false, `something listens on ${port}`);
});
