// What the window tells the user, in the real window: a download that fails says why, on
// the first failure; the terminal button and the diagnostics list agree on whether a
// terminal opened; the hosts form is checked before the administrator password is asked
// for, and a refused form keeps its dialog and what was typed.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { LONG_WAIT_MS, Session, WAIT_MS, buttonNamed, existsSync, textShown, waitFor, writeAppConfig } from "../harness.mjs";

const ENV_ID = "e2e-feedback-env";
const HOST = { id: "e2e-feedback-host", name: "Hosts", type: "host", version: "1.0.0" };
const NODE_VERSION = "v22.14.0";
const session = new Session();
// Empty at start: the terminal test puts a stand-in terminal here later.
const terminals = join(session.root, "terminals");
let driver;
let missing = "";
let server;

before(async () => {
  // Every archive request is answered 404.
  server = createServer((req, res) => {
    res.writeHead(404);
    res.end("no such archive");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const sources = join(session.root, "sources.json");
  const urls = [`http://127.0.0.1:${server.address().port}/dist/{version}/{archive}`];
  writeFileSync(sources, JSON.stringify({ services: { nodejs: { urls, sha256: {} } } }));
  process.env.QUOMA_SOURCES = sources;
  mkdirSync(terminals);
  process.env.PATH = `${terminals}:${process.env.PATH}`;

  await session.startDisplay();
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV_ID });
  session.createEnvironment(ENV_ID, "E2E 反馈", [HOST]);
  missing = await session.startPageIn(ENV_ID);
  driver = session.driver;
});

after(async () => {
  await session.stop();
  server?.close();
});

// The notifications sit over the top of the lists: the next test starts once they are gone.
async function quiet() {
  await waitFor(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, WAIT_MS, "no dialog");
  await waitFor(async () => (await session.toasts()) === "", WAIT_MS, "the notifications to go");
}

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

async function diagnostics() {
  return driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="log-panel"] [data-testid="log-row"]')].map((e) => e.textContent);`,
  );
}

test("a host name the back end would refuse is refused before the password, keeping the form", async (t) => {
  if (!needsPage(t)) return;
  await session.openServicePage("host");
  await driver.wait(until.elementLocated(buttonNamed("添加 Host")), WAIT_MS).click();
  const ip = await driver.wait(until.elementLocated(By.css('[role="dialog"] input[placeholder="例如: 127.0.0.1"]')), WAIT_MS);
  const name = await driver.findElement(By.css('[role="dialog"] input[placeholder="例如: myapp.local"]'));
  await ip.sendKeys("10.0.0.9");
  await name.sendKeys("bad host");
  await driver.findElement(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="保存"]')).click();
  await session.toastShown("无效的主机名: bad host", WAIT_MS);
  assert.equal((await driver.findElements(textShown("需要管理员权限"))).length, 0, "the password was asked for");
  assert.equal(await ip.getAttribute("value"), "10.0.0.9");
  assert.equal(await name.getAttribute("value"), "bad host");
  assert.ok(await driver.findElement(By.xpath('//*[@role="dialog"]//h2[text()="添加 Host"]')).isDisplayed());
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await quiet();
});

test("a failed download says why, on its card and in a notification, the first time", async (t) => {
  if (!needsPage(t)) return;
  await session.addServiceAndDownload("Node.js", NODE_VERSION);
  await session.toastShown("开始下载失败: ", LONG_WAIT_MS);
  const failure = By.css('[data-testid="service-card"][data-service-type="nodejs"] [data-testid="service-failure"]');
  const shown = await driver.wait(until.elementLocated(failure), WAIT_MS);
  const text = await shown.getAttribute("textContent");
  assert.match(text, /所有下载地址都失败了/);
  assert.match(text, /404/);
  assert.match(await session.toasts(), /开始下载失败: .+/);
  await quiet();
});

test("the terminal button and the diagnostics agree on whether a terminal opened", async (t) => {
  if (!needsPage(t)) return;
  const installed = ["x-terminal-emulator", "gnome-terminal", "konsole", "xterm"].filter(
    (p) => process.env.PATH.split(":").some((dir) => dir !== terminals && existsOnPath(dir, p)),
  );
  // As a user would: move there, then click (a notification may still be fading above).
  const clickOn = async (locator) => {
    const target = await driver.wait(until.elementLocated(locator), WAIT_MS);
    await driver.actions().move({ origin: target }).click().perform();
  };
  // The diagnostics panel lies over the action bar: it is opened to read, then closed.
  const diagnosticsOnceThere = async (check, what) => {
    await clickOn(By.css('[data-testid="action-bar"] [data-action="log"]'));
    await driver.wait(until.elementLocated(By.css('[data-testid="log-panel"]')), WAIT_MS);
    const records = await waitFor(async () => {
      const all = await diagnostics();
      return check(all) ? all : null;
    }, WAIT_MS, what);
    await clickOn(By.css('[data-testid="log-panel"] button[title="关闭"]'));
    return records;
  };
  const press = () => clickOn(By.css('[data-testid="action-bar"] [data-action="terminal"]'));

  if (installed.length === 0) {
    await press();
    await session.toastShown("打开终端失败", WAIT_MS);
    const records = await diagnosticsOnceThere((all) => all.some((r) => r.includes("[Event] ✗ 打开终端")), "the failed action");
    assert.ok(!records.some((r) => r.includes("[Event] ✓ 打开终端")), records.join("\n"));
    // The record names what was tried and where another terminal is chosen.
    const tried = "打开终端失败: 打开终端 Terminal 失败: 未找到终端程序（已尝试 x-terminal-emulator、gnome-terminal、konsole、xterm）";
    assert.ok(records.some((r) => r.includes(tried) && r.includes("terminalTool")), records.join("\n"));
  } else {
    t.diagnostic(`a terminal is installed here (${installed.join(", ")}): the failure is not tried`);
  }

  // A terminal that starts: no failure shown, the action recorded as done.
  const marker = join(session.root, "terminal-started");
  const standIn = join(terminals, "x-terminal-emulator");
  writeFileSync(standIn, `#!/bin/sh\ntouch '${marker}'\n`);
  chmodSync(standIn, 0o755);
  const failuresShown = async () => (await session.toasts()).split("|").filter((x) => x === "打开终端失败").length;
  // The failure shown above fades on its own clock: wait it out, so a count taken while it
  // fades is not read as a change either way.
  await waitFor(async () => (await failuresShown()) === 0, WAIT_MS, "the earlier failure to fade");
  await press();
  await waitFor(() => existsSync(marker), WAIT_MS, "the stand-in terminal to run");
  const records = await diagnosticsOnceThere((all) => all.some((r) => r.includes("[Event] ✓ 打开终端")), "the action done");
  assert.ok(records.some((r) => r.includes("终端已打开")), records.join("\n"));
  assert.equal(await failuresShown(), 0);
});

function existsOnPath(dir, program) {
  return existsSync(join(dir, program));
}
