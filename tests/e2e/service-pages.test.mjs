// The service pages and the diagnostics panel in the real window, with an environment that
// the start-up activates together with its two services (an installed Node.js and a custom
// one): what the pages set reaches the managed block of ~/.bashrc and ~/.zshrc and the
// records, and the panel copies its records to the real clipboard.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, buttonNamed, waitFor, writeAppConfig } from "./harness.mjs";
import { PROBE, answeredSince, pageNow } from "./servers/page-probe.mjs";

const ENV_ID = "e2e-pages-env";
const NODE = { id: "e2e-node", name: "Node.js", type: "nodejs", version: "v20.19.1" };
const CUSTOM = { id: "e2e-custom", name: "E2E 自定义", type: "custom", version: "1.0.0" };
const OFFICIAL_REGISTRY = "https://registry.npmjs.org/";
const BLOCK = /# BEGIN Quoma Environment Block\n([\s\S]*?)# END Quoma Environment Block/;

const session = new Session();
let driver;
let missing = "";

function prepareHome() {
  // The start-up then activates the last-used environment and its services.
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV_ID });
  session.createEnvironment(ENV_ID, "E2E 页面", [NODE, CUSTOM]);
  // "Installed" is the program in the version's folder.
  const bin = join(session.home, ".quoma", "services", "nodejs", NODE.version, "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "node"), `#!/bin/sh\necho ${NODE.version}\n`);
  chmodSync(join(bin, "node"), 0o755);
}

const profiles = [".bashrc", ".zshrc"];
const block = (profile) => BLOCK.exec(readFileSync(join(session.home, profile), "utf8"))?.[1] ?? "";

async function blocksWhere(check, what) {
  return waitFor(() => profiles.every((p) => check(block(p))), WAIT_MS, what);
}

function storedMetadata(record) {
  const folder = record.type === "custom" ? join("custom", record.id) : join(record.type, record.version);
  const file = join(session.home, ".quoma", "envs", ENV_ID, folder, "service.json");
  return JSON.parse(readFileSync(file, "utf8")).metadata ?? {};
}

// What an interactive bash of this home reads from its profile; the block's echo line
// is printed too, so the value is fenced.
function bashReads(name) {
  const run = spawnSync("bash", ["-ic", `printf '<%s>' "$${name}"`], {
    env: { ...session.env(), PATH: process.env.PATH },
    encoding: "utf8",
    timeout: WAIT_MS,
  });
  return /<([^>]*)>/.exec(run.stdout)?.[1];
}

const logRows = () =>
  driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="log-row"]')].map((row) => {
      const [time, level, message] = row.querySelectorAll(":scope > div:first-child > span");
      return { time: time.textContent, level: level.textContent, message: message.textContent };
    });`);

async function openPage(record) {
  await session.openServicePage(record.type);
  await driver.wait(
    until.elementLocated(By.xpath(`//*[@data-testid="service-page-frame"][.//*[normalize-space(.)="ServId: ${record.id}"]]`)),
    WAIT_MS,
  );
}

before(async () => {
  await session.startDisplay();
  prepareHome();
  missing = await session.startPageIn(ENV_ID);
  driver = session.driver;
  if (!missing) await driver.executeScript(PROBE);
});

after(async () => {
  await session.stop();
});

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

test("the diagnostics panel shows the start-up records and copies them to the clipboard", async (t) => {
  if (!needsPage(t)) return;
  await driver.findElement(By.css('[title="诊断"]')).click();
  await driver.wait(until.elementLocated(By.css('[data-testid="log-panel"]')), WAIT_MS);
  // The start-up ends with both services activated.
  const rows = await waitFor(async () => {
    const found = await logRows();
    return found.filter((r) => /^\[IPC\] ✓ 激活服务数据 成功/.test(r.message)).length === 2 ? found : null;
  }, WAIT_MS, "both service activations recorded");
  const messages = rows.map((r) => r.message);
  for (const expected of [
    /^初始化应用设置完成$/,
    /^\[IPC\] ✓ 获取系统设置 成功 \(\d+ms\)$/,
    /^\[IPC\] ✓ 获取所有环境 成功 \(\d+ms\)$/,
    /^\[IPC\] ✓ 激活环境 成功 \(\d+ms\)$/,
  ]) {
    assert.ok(messages.some((m) => expected.test(m)), `${expected} in\n${messages.join("\n")}`);
  }

  await driver.findElement(By.css('[title="复制全部日志"]')).click();
  // The X clipboard as any other program reads it.
  const copied = await waitFor(() => {
    const read = spawnSync("xclip", ["-o", "-selection", "clipboard"], { env: session.env(), encoding: "utf8", timeout: WAIT_MS });
    if (read.error?.code === "ENOENT") throw new Error("xclip is needed to read the clipboard (./dev deps)");
    return read.status === 0 && read.stdout.includes("初始化应用设置完成") ? read.stdout : null;
  }, WAIT_MS, "the records on the clipboard");
  // One line per record, in the order shown; records logged after the copy are not in it.
  const lines = copied.split("\n");
  const shown = (await logRows()).map((r) => `[${r.time}] ${r.level.replace(/^\[|\]$/g, "")} ${r.message}`);
  assert.ok(lines.length >= rows.length, copied);
  assert.deepEqual(lines, shown.slice(0, lines.length));
  await driver.findElement(By.css('[title="关闭"]')).click();
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid="log-panel"]'))).length === 0, WAIT_MS);
});

test('the Node.js page\'s "官方源" stores the registry and exports it in both profiles', async (t) => {
  if (!needsPage(t)) return;
  assert.ok(profiles.every((p) => !block(p).includes("NPM_CONFIG_REGISTRY")), block(".bashrc"));
  await openPage(NODE);
  // The page's cards come with their code, a moment after the heading.
  const field = await driver.wait(until.elementLocated(By.css('input[aria-label="当前源"]')), WAIT_MS);
  await driver.wait(until.elementIsEnabled(field), WAIT_MS);
  await driver.findElement(buttonNamed("官方源")).click();
  await blocksWhere((b) => b.includes(`export NPM_CONFIG_REGISTRY="${OFFICIAL_REGISTRY}"\n`), "the registry exported");
  await driver.wait(async () => (await field.getAttribute("value")) === OFFICIAL_REGISTRY, WAIT_MS);
  await session.toastShown("设置 Node.js 源成功", WAIT_MS);
  assert.equal(storedMetadata(NODE).NPM_CONFIG_REGISTRY, OFFICIAL_REGISTRY);
  assert.equal(bashReads("NPM_CONFIG_REGISTRY"), OFFICIAL_REGISTRY);

  // The next setting sends the page's copy of the record: it holds the registry already,
  // so the registry is not written back to its old empty value.
  const prefix = await driver.findElement(By.css('input[aria-label="配置前缀 (NPM_CONFIG_PREFIX)"]'));
  await driver.wait(until.elementIsEnabled(prefix), WAIT_MS);
  await prefix.clear();
  await prefix.sendKeys(join(session.home, "npm-global"));
  const applyPrefix = By.xpath(
    `//input[@aria-label="配置前缀 (NPM_CONFIG_PREFIX)"]/following-sibling::button[normalize-space(.)="应用"]`,
  );
  await driver.findElement(applyPrefix).click();
  await blocksWhere(
    (b) => b.includes(`export NPM_CONFIG_PREFIX="${join(session.home, "npm-global")}"\n`),
    "the prefix exported",
  );
  await waitFor(() => storedMetadata(NODE).NPM_CONFIG_PREFIX === join(session.home, "npm-global"), WAIT_MS, "the prefix stored");
  assert.equal(storedMetadata(NODE).NPM_CONFIG_REGISTRY, OFFICIAL_REGISTRY);
  assert.ok(profiles.every((p) => block(p).includes(`export NPM_CONFIG_REGISTRY="${OFFICIAL_REGISTRY}"`)));
});

async function typeInto(label, text) {
  const field = await driver.wait(until.elementLocated(By.css(`input[aria-label="${label}"]`)), WAIT_MS);
  await driver.wait(until.elementIsEnabled(field), WAIT_MS);
  await field.clear();
  await field.sendKeys(text);
}

// The cards of the custom page are told apart by their titles; a card's save button reads
// "保存中..." while its save runs.
const inCard = (title, locator) =>
  By.xpath(
    `//*[normalize-space(text())="${title}"]/ancestor::*[.//button[normalize-space(.)="保存配置" or normalize-space(.)="保存中..."]][1]${locator}`,
  );

test("the custom page's path and variable rows reach the profiles; a name that is no shell name is refused", async (t) => {
  if (!needsPage(t)) return;
  await openPage(CUSTOM);
  const tools = join(session.home, "tools", "bin");
  const scripts = join(session.home, "my scripts");
  await driver.wait(until.elementLocated(buttonNamed("添加路径")), WAIT_MS);
  await driver.wait(until.elementIsEnabled(await driver.findElement(buttonNamed("添加路径"))), WAIT_MS);
  await driver.findElement(buttonNamed("添加路径")).click();
  await driver.findElement(buttonNamed("添加路径")).click();
  await typeInto("路径 1", tools);
  await typeInto("路径 2", scripts);
  await driver.findElement(inCard("路径配置", '//button[normalize-space(.)="保存配置"]')).click();
  await blocksWhere((b) => {
    const line = b.split("\n").find((l) => l.startsWith("export PATH="));
    return line?.includes(tools) && line.includes(scripts);
  }, "the paths in the search-path line");
  await session.toastShown("路径配置已保存", WAIT_MS);
  await waitFor(() => storedMetadata(CUSTOM).paths?.length === 2, WAIT_MS, "the paths stored");
  assert.deepEqual(storedMetadata(CUSTOM).paths, [tools, scripts]);
  const searchPath = bashReads("PATH").split(":");
  assert.ok(searchPath.includes(tools) && searchPath.includes(scripts), searchPath.join(":"));

  await driver.findElement(buttonNamed("添加环境变量")).click();
  await driver.findElement(buttonNamed("添加环境变量")).click();
  await typeInto("变量名 1", "E2E_GREETING");
  await typeInto("变量值 1", 'hello "world" $HOME');
  await typeInto("变量名 2", "E2E_MODE");
  await typeInto("变量值 2", "dev");
  const saveVars = inCard("环境变量配置", '//button[normalize-space(.)="保存配置"]');
  await driver.findElement(saveVars).click();
  await blocksWhere(
    (b) => b.includes('export E2E_GREETING="hello \\"world\\" \\$HOME"\n') && b.includes('export E2E_MODE="dev"\n'),
    "the variables exported",
  );
  await session.toastShown("环境变量配置已保存", WAIT_MS);
  await waitFor(() => storedMetadata(CUSTOM).envVars?.E2E_MODE === "dev", WAIT_MS, "the variables stored");
  // Saving the variables kept the paths saved before in the record.
  const stored = storedMetadata(CUSTOM);
  assert.deepEqual(stored.paths, [tools, scripts]);
  assert.deepEqual(stored.envVars, { E2E_GREETING: 'hello "world" $HOME', E2E_MODE: "dev" });
  assert.equal(bashReads("E2E_GREETING"), 'hello "world" $HOME');

  // A name the shell cannot take is refused by the page; nothing is sent or stored.
  const before = profiles.map(block);
  await driver.findElement(buttonNamed("添加环境变量")).click();
  await typeInto("变量名 3", "BAD-NAME");
  await typeInto("变量值 3", "x");
  const since = await pageNow(driver);
  await driver.findElement(saveVars).click();
  await session.toastShown('无效的环境变量名: "BAD-NAME"', WAIT_MS);
  // The save has ended (its button is back from "保存中...") and whatever it sent is answered.
  await driver.wait(async () => {
    const [button] = await driver.findElements(saveVars);
    return button !== undefined && (await button.isEnabled());
  }, WAIT_MS, "the save to end");
  await answeredSince(driver, since);
  assert.deepEqual(profiles.map(block), before);
  assert.deepEqual(Object.keys(storedMetadata(CUSTOM).envVars).sort(), ["E2E_GREETING", "E2E_MODE"]);
});
