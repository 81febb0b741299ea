// The parts of the page fetched after the first view (the frame, then the service pages, the
// settings dialog and the assistant) load over quoma:// in the real window and work there.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, buttonNamed, writeAppConfig } from "./harness.mjs";

const ENV_ID = "e2e-lazy-env";
const CUSTOM = { id: "e2e-lazy-custom", name: "E2E 按需", type: "custom", version: "1.0.0" };

const session = new Session();
let driver;
let missing = "";

before(async () => {
  await session.startDisplay();
  // The settings dialog and the assistant read the access key: a keyring of this session's
  // own answers.
  await session.startKeyring();
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV_ID });
  session.createEnvironment(ENV_ID, "E2E 按需加载", [CUSTOM]);
  missing = await session.startPageIn(ENV_ID);
  driver = session.driver;
});

after(() => session.stop());

const skipped = (t) => (missing ? (t.skip(missing), true) : false);

test("the first view's file is the only script the page names; the frame comes after it", async (t) => {
  if (skipped(t)) return;
  const scripts = await driver.executeScript(
    `return [...document.scripts].map((s) => new URL(s.src).pathname.replace(/^.*\\//, ""));`,
  );
  assert.equal(scripts.length, 1, JSON.stringify(scripts));
  assert.match(scripts[0], /^index-.*\.js$/);
  await driver.wait(until.elementLocated(By.css('[data-testid="environment-panel"]')), WAIT_MS);
});

test("a service page drawn on demand shows its cards", async (t) => {
  if (skipped(t)) return;
  await session.openServicePage(CUSTOM.type);
  await driver.wait(
    until.elementLocated(By.xpath(`//*[@data-testid="service-page-frame"][.//*[normalize-space(.)="ServId: ${CUSTOM.id}"]]`)),
    WAIT_MS,
  );
  await driver.wait(until.elementLocated(buttonNamed("添加路径")), WAIT_MS);
});

test("the settings dialog and the assistant open from their own file", async (t) => {
  if (skipped(t)) return;
  await driver.findElement(By.css('[title="设置"]')).click();
  const tab = await driver.wait(until.elementLocated(By.xpath('//*[@role="dialog"]//*[@role="tab"][text()="系统"]')), WAIT_MS);
  await tab.click();
  await driver.wait(until.elementLocated(By.css('[role="switch"][aria-label="退出时停止所有服务"]')), WAIT_MS);
  await driver.actions().sendKeys("\uE00C").perform(); // Escape
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, WAIT_MS, "the dialog closed");

  await driver.findElement(By.css('[data-testid="service-page-frame"] [aria-label="AI"]')).click();
  const panel = await driver.wait(until.elementLocated(By.css('[data-testid="assistant-panel"]')), WAIT_MS);
  await driver.wait(until.elementIsVisible(panel), WAIT_MS);
});
