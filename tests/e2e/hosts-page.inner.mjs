// Run by hosts-page.test.mjs inside a private mount namespace in which /etc/hosts is a bind
// mount of a temporary file: the hosts page adds, toggles and deletes an entry through the
// real sudo, asking for the password once. Exits non-zero on the first failed check.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, buttonNamed, dialogField, textShown, writeAppConfig } from "./harness.mjs";

const ENV_ID = "e2e-hosts-env";
const HOST = { id: "e2e-host", name: "Hosts 管理", type: "host", version: "1.0.0" };
// As root sudo asks for nothing, so any text passes; it must still never be logged.
const PASSWORD = "E2e hosts pw 7";
const BEGIN = "# BEGIN Quoma Managed Hosts Block";
const END = "# END Quoma Managed Hosts Block";

const session = new Session();
let driver;

function prepareHome() {
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV_ID });
  session.createEnvironment(ENV_ID, "E2E Hosts", [HOST]);
}

/** The lines between the block's markers, without the warning line. */
function blockLines() {
  const text = readFileSync("/etc/hosts", "utf8");
  const start = text.indexOf(BEGIN);
  const end = text.indexOf(END);
  if (start < 0 || end < 0) return undefined;
  return text
    .slice(start + BEGIN.length, end)
    .split("\n")
    .filter((line) => line.trim() !== "" && !line.startsWith("# WARNING"));
}

const toastShown = (text) => session.toastShown(text, WAIT_MS);
const passwordDialogs = () => driver.findElements(textShown("需要管理员权限"));

async function enabledButton(locator) {
  const element = await driver.wait(until.elementLocated(locator), WAIT_MS);
  await driver.wait(until.elementIsEnabled(element), WAIT_MS);
  return element;
}

async function run() {
  await session.startDisplay();
  prepareHome();
  const missing = await session.startPageIn(ENV_ID);
  driver = session.driver;
  if (missing) {
    console.log(`SKIP: ${missing}`);
    return;
  }
  await session.openServicePage("host");
  await driver.wait(until.elementLocated(textShown("还没有配置任何 host")), WAIT_MS);

  // The first change asks for the password.
  await (await enabledButton(buttonNamed("添加 Host"))).click();
  await driver.findElement(dialogField("IP 地址")).sendKeys(" 10.0.0.5 ");
  await driver.findElement(dialogField("主机名")).sendKeys("app.e2e.test");
  await driver.findElement(dialogField("备注")).sendKeys("e2e");
  await driver.findElement(buttonNamed("保存")).click();
  const password = await driver.wait(until.elementLocated(dialogField("密码")), WAIT_MS);
  await password.sendKeys(PASSWORD);
  await driver.findElement(buttonNamed("确认")).click();
  await toastShown("Host 添加成功");
  assert.deepEqual(blockLines(), ["10.0.0.5 app.e2e.test # e2e"]);
  await driver.wait(until.elementLocated(textShown("app.e2e.test")), WAIT_MS);

  // The held password serves the next changes.
  const toggle = await enabledButton(By.css('button[role="switch"][aria-label="启用 app.e2e.test"]'));
  await toggle.click();
  await toastShown("Host 状态切换成功");
  assert.equal((await passwordDialogs()).length, 0);
  assert.deepEqual(blockLines(), ["# 10.0.0.5 app.e2e.test # e2e"]);

  await driver.wait(
    async () => (await driver.findElement(By.css('button[role="switch"][aria-label="启用 app.e2e.test"]')).getAttribute("aria-checked")) === "false",
    WAIT_MS,
  );
  await (await enabledButton(By.xpath('//*[@data-testid="host-row"]//button[@aria-label="删除"]'))).click();
  await toastShown("Host 删除成功");
  assert.equal((await passwordDialogs()).length, 0);
  assert.deepEqual(blockLines(), []);
  await driver.wait(until.elementLocated(textShown("还没有配置任何 host")), WAIT_MS);

  const output = session.children.map((c) => c.output ?? "").join("\n");
  assert.ok(!output.includes(PASSWORD), "the password appears in the program's output");
  console.log("hosts page with real sudo: all checks passed");
}

try {
  await run();
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  await session.stop();
}
