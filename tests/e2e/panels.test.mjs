// The environment panel and the settings dialog in the real window: what they write reaches
// ~/.quoma.json and the data root.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { LONG_WAIT_MS, Session, WAIT_MS, retryStale, settled, textShown, waitFor } from "./harness.mjs";

const session = new Session();
let driver;

function config() {
  return JSON.parse(readFileSync(join(session.home, ".quoma.json"), "utf8"));
}

async function configWhere(check, what) {
  return waitFor(() => {
    try {
      const value = config();
      return check(value) ? value : null;
    } catch {
      return null;
    }
  }, WAIT_MS, what);
}

const byTitle = (title) => By.css(`[title="${title}"]`);

// Hover reveals a row's actions; the pointer is moved there first, as a user would.
async function clickInRow(name, locator) {
  await retryStale(async () => {
    const row = await rowNamed(name);
    await driver.actions().move({ origin: row }).perform();
    const target = await row.findElement(locator);
    await driver.actions().move({ origin: target }).click().perform();
  });
}

async function rowNamed(name) {
  return driver.wait(
    until.elementLocated(By.xpath(`//li[@data-testid="environment-row"][.//*[text()="${name}"]]`)),
    WAIT_MS,
  );
}

async function closeDialog() {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(settled(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0), WAIT_MS);
}

async function rowStatus(name) {
  return (await rowNamed(name)).getAttribute("data-status");
}

// The panels need the built page and the environment commands; without either there is
// nothing to drive.
let missing = "";

before(async () => {
  missing = await session.startDisplayAndPage();
  driver = session.driver;
  if (missing) return;
  const probe = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__QUOMA__.invoke("get_all_environments").then(() => done(""), (e) => done(String(e?.message ?? e)));
  `);
  if (/not found/.test(probe)) {
    missing = "the back end has no environment commands";
    return;
  }
  await driver.wait(until.elementLocated(By.css('[data-testid="environment-panel"]')), WAIT_MS);
});

function needsPanels(t) {
  if (missing) t.skip(missing);
  return !missing;
}

after(async () => {
  await session.stop();
});

test("create, switch off and on, and delete an environment; the last-used ids follow", async (t) => {
  if (!needsPanels(t)) return;
  await driver.findElement(textShown("创建第一个环境")).click();
  const field = await driver.wait(until.elementLocated(By.css('input[placeholder="例如：前端开发环境"]')), WAIT_MS);
  await field.sendKeys("e2e-env");
  await driver.findElement(textShown("创建")).click();
  // The first environment is activated at once.
  await driver.wait(settled(async () => (await rowStatus("e2e-env")) === "active"), WAIT_MS);
  const row = await rowNamed("e2e-env");
  const id = await row.getAttribute("data-environment-id");
  assert.match(id, /env$/);
  assert.ok(existsSync(join(session.home, ".quoma", "envs", id, "environment.json")));

  await clickInRow("e2e-env", By.css('[aria-label="switch"]'));
  await driver.wait(settled(async () => (await rowStatus("e2e-env")) === "inactive"), WAIT_MS);
  // Nothing was recorded yet: the list stays empty, so nothing is written.
  await clickInRow("e2e-env", By.css('[aria-label="switch"]'));
  await driver.wait(settled(async () => (await rowStatus("e2e-env")) === "active"), WAIT_MS);
  let stored = await configWhere((c) => c.lastUsedEnvironmentIds?.length === 1, "last-used id after switching on");
  assert.deepEqual(stored.lastUsedEnvironmentIds, [id]);
  assert.equal(stored.lastUsedEnvironmentId, id);

  await clickInRow("e2e-env", By.css('[aria-label="switch"]'));
  await driver.wait(settled(async () => (await rowStatus("e2e-env")) === "inactive"), WAIT_MS);
  stored = await configWhere((c) => c.lastUsedEnvironmentIds?.length === 0, "emptied last-used list");
  assert.equal(stored.lastUsedEnvironmentId ?? null, null);

  await clickInRow("e2e-env", By.css('[aria-label="menu"]'));
  await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][contains(., "删除")]')), WAIT_MS).click();
  await driver.wait(until.elementLocated(textShown("暂无环境")), WAIT_MS);
  await waitFor(() => !existsSync(join(session.home, ".quoma", "envs", id)), WAIT_MS, "environment folder removed");
});

test("a settings switch persists to .quoma.json", async (t) => {
  if (!needsPanels(t)) return;
  await driver.findElement(byTitle("设置")).click();
  const tab = await driver.wait(until.elementLocated(By.xpath('//*[@role="tab"][text()="系统"]')), WAIT_MS);
  await tab.click();
  const toggle = await driver.wait(until.elementLocated(By.css('[role="switch"][aria-label="退出时停止所有服务"]')), WAIT_MS);
  const before = config().stopAllServicesOnExit;
  await toggle.click();
  await configWhere((c) => c.stopAllServicesOnExit === !before, "the switch stored");
  await driver.wait(settled(async () => (await toggle.getAttribute("aria-checked")) === String(!before)), WAIT_MS);
  await toggle.click();
  await configWhere((c) => c.stopAllServicesOnExit === before, "the switch stored back");
  await closeDialog();
});

async function createEnvironment(name) {
  await driver.findElement(By.css('[aria-label="create environment"]')).click();
  const field = await driver.wait(until.elementLocated(By.css('input[placeholder="例如：前端开发环境"]')), WAIT_MS);
  await field.sendKeys(name, Key.ENTER);
  await rowNamed(name);
  await driver.wait(
    settled(async () => (await driver.findElements(By.css('input[placeholder="例如：前端开发环境"]'))).length === 0),
    WAIT_MS,
    `the create dialog closed after "${name}"`,
  );
}

async function switchRow(name, status) {
  await clickInRow(name, By.css('[aria-label="switch"]'));
  await driver.wait(settled(async () => (await rowStatus(name)) === status), WAIT_MS, `"${name}" ${status}`);
}

async function setDeactivateOthers(on) {
  await driver.findElement(byTitle("设置")).click();
  await driver.wait(until.elementLocated(By.xpath('//*[@role="tab"][text()="系统"]')), WAIT_MS).click();
  const toggle = await driver.wait(
    until.elementLocated(By.css('[role="switch"][aria-label="激活环境时禁用其他环境"]')),
    WAIT_MS,
  );
  if ((await toggle.getAttribute("aria-checked")) !== String(on)) await toggle.click();
  await configWhere((c) => c.deactivateOtherEnvironmentsOnActivate === on, "the switch stored");
  await closeDialog();
}

// What the list's live region last announced (each list has one).
const announcements = () =>
  driver.executeScript(`return [...document.querySelectorAll('[id^="DndLiveRegion"]')].map((r) => r.textContent);`);

// The list moves an item only once the drag has started and measured the rows, and says so:
// the item is first announced over its own place, then over the one its key took it to.
async function keyboardDragUp(name, moved) {
  const id = await (await rowNamed(name)).getAttribute("data-environment-id");
  const handle = async () => (await rowNamed(name)).findElement(By.css('[title="拖动排序"]'));
  const over = `Draggable item ${id} was moved over droppable area `;
  const announced = (check, what) =>
    driver.wait(async () => (await announcements()).some((a) => a.startsWith(over) && check(a.slice(over.length))), WAIT_MS, what);
  await retryStale(async () => (await handle()).sendKeys(Key.SPACE));
  await announced((place) => place === `${id}.`, `the drag of "${name}" over its own place`);
  await driver.actions().sendKeys(Key.ARROW_UP).perform();
  await announced((place) => place !== `${id}.`, `the drag of "${name}" over the place above`);
  await driver.actions().sendKeys(Key.SPACE).perform();
  await driver.wait(settled(moved), WAIT_MS, `"${name}" moved up`);
}

const rowIds = async () =>
  Promise.all(
    (await driver.findElements(By.css('li[data-testid="environment-row"]'))).map((r) =>
      r.getAttribute("data-environment-id"),
    ),
  );

test("rename, reorder, and activate with both values of deactivateOtherEnvironmentsOnActivate", async (t) => {
  if (!needsPanels(t)) return;
  await createEnvironment("one");
  await createEnvironment("two");
  const [one, two] = await rowIds();
  assert.equal(await rowStatus("one"), "active");
  assert.equal(await rowStatus("two"), "inactive");

  await clickInRow("two", By.css('[aria-label="menu"]'));
  await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][contains(., "编辑")]')), WAIT_MS, "the edit item").click();
  const field = await driver.wait(until.elementLocated(By.css('input[placeholder="例如：前端开发环境"]')), WAIT_MS, "the rename field");
  await field.clear();
  await field.sendKeys("second", Key.ENTER);
  await rowNamed("second");
  await waitFor(
    () => JSON.parse(readFileSync(join(session.home, ".quoma", "envs", two, "environment.json"), "utf8")).name === "second",
    WAIT_MS,
    "the new name saved",
  );

  // Keyboard drag: the second row goes above the first; both records get their new sort.
  await keyboardDragUp("second", async () => (await rowIds())[0] === two);
  const sortOf = (id) => JSON.parse(readFileSync(join(session.home, ".quoma", "envs", id, "environment.json"), "utf8")).sort;
  await waitFor(() => sortOf(two) === 0 && sortOf(one) === 1, WAIT_MS, "the new order saved");

  // Others deactivated: switching "second" on switches "one" off; the list is that id alone.
  await switchRow("second", "active");
  assert.equal(await rowStatus("one"), "inactive");
  let stored = await configWhere((c) => c.lastUsedEnvironmentIds?.[0] === two, "last-used after switching on");
  assert.deepEqual(stored.lastUsedEnvironmentIds, [two]);

  // Others kept: "one" joins the end of the list and "second" stays on.
  await setDeactivateOthers(false);
  await switchRow("one", "active");
  assert.equal(await rowStatus("second"), "active");
  stored = await configWhere((c) => c.lastUsedEnvironmentIds?.length === 2, "last-used with both");
  assert.deepEqual(stored.lastUsedEnvironmentIds, [two, one]);
  assert.equal(stored.lastUsedEnvironmentId, one);

  await switchRow("second", "inactive");
  stored = await configWhere((c) => c.lastUsedEnvironmentIds?.length === 1, "last-used after switching off");
  assert.deepEqual(stored.lastUsedEnvironmentIds, [one]);
  assert.equal(stored.lastUsedEnvironmentId, one);
  await setDeactivateOthers(true);
});

test("a new data root is refused while an environment is active, naming it", async (t) => {
  if (!needsPanels(t)) return;
  await createEnvironment("busy");
  // Another environment is on, so the new one starts off; switching it on turns that one off.
  await switchRow("busy", "active");
  const folder = config().quomaFolder;
  await driver.findElement(byTitle("设置")).click();
  await driver.wait(until.elementLocated(By.xpath('//*[@role="tab"][text()="系统"]')), WAIT_MS).click();
  const field = await driver.wait(
    until.elementLocated(By.css('input[aria-label="服务程序与环境数据所在文件夹"]')),
    WAIT_MS,
  );
  await field.clear();
  await field.sendKeys(join(session.home, "elsewhere"), Key.ENTER);
  await driver.wait(
    until.elementLocated(By.xpath('//*[contains(text(), "无法迁移数据，以下环境正在运行中")]')),
    WAIT_MS,
  );
  const text = await session.toasts();
  assert.match(text, /无法迁移数据，以下环境正在运行中: busy。请先停止所有环境。/);
  assert.equal(config().quomaFolder, folder);
  assert.equal(existsSync(join(session.home, "elsewhere")), false);
  await closeDialog();
});

// Last: the configuration then names another data root. A move large enough to watch: the
// dialog shows its progress and blocks another pick, the window's bridge answers polls
// within 100 ms (the median) meanwhile, and the move ends with the new root in force.
test("a large data-root move keeps the window answering and shows its progress", async (t) => {
  if (!needsPanels(t)) return;
  if ((await rowStatus("busy")) === "active") await switchRow("busy", "inactive");
  const old = config().quomaFolder;
  const block = Buffer.alloc(16 << 10, 113);
  for (let i = 0; i < 16000; i++) {
    const folder = join(old, "services", "bulk", `d${i % 200}`);
    if (i < 200) mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `f${i}`), block);
  }
  const target = join(session.home, "moved-root");
  await driver.findElement(byTitle("设置")).click();
  await driver.wait(until.elementLocated(By.xpath('//*[@role="tab"][text()="系统"]')), WAIT_MS).click();
  const field = await driver.wait(until.elementLocated(By.css('input[aria-label="服务程序与环境数据所在文件夹"]')), WAIT_MS);
  await field.clear();
  await field.sendKeys(target, Key.ENTER);

  // A move refused at once shows its bar for a moment only, and a toast goes after a few
  // seconds: the toasts seen while waiting say why.
  const seen = new Set();
  await driver
    .wait(async () => {
      for (const text of (await session.toasts()).split("|")) if (text) seen.add(text);
      return (await driver.findElements(By.css('[role="progressbar"]'))).length > 0;
    }, WAIT_MS)
    .catch((error) => {
      const root = config().quomaFolder;
      throw new Error(`the move's progress: ${error.message}; data root ${root}; toasts: ${[...seen].join("|")}`);
    });
  assert.equal(await field.isEnabled(), false, "no second move while one runs");
  const dir = join(process.env.QUOMA_ARTIFACT_DIR ?? session.root, "e2e-artifacts");
  mkdirSync(dir, { recursive: true });
  session.screenshot(join(dir, "settings-data-root-move.png"));

  // In the page, while the progress bar is shown: a status poll every 20 ms, timed. A copy
  // on the main thread would hold every one of them for the whole move.
  await driver.manage().setTimeouts({ script: LONG_WAIT_MS });
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const times = [];
    (async () => {
      while (document.querySelector('[role="progressbar"]')) {
        const at = performance.now();
        await window.__QUOMA__.invoke("get_app_config");
        await window.__QUOMA__.invoke("get_nodejs_download_progress", { version: "v20.19.1" });
        times.push(Math.round(performance.now() - at));
        await new Promise((r) => setTimeout(r, 20));
      }
      done(times);
    })();
  `);
  const sorted = [...result].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  // A copy on the main thread would hold the first poll for the whole move.
  assert.ok(result.length >= 3, `polled ${result.length} times during the move`);
  // The median, not the slowest: on a loaded machine the page's own process may stall now
  // and then; the bound of each single poll is checked through the dispatcher itself
  // (tests/integration/data_root_move_test.cpp).
  assert.ok(median < 100, `polls took ${result} ms`);
  await session.toastShown("文件夹路径已更新，数据已迁移完成", LONG_WAIT_MS);
  assert.equal(config().quomaFolder, target);
  assert.ok(existsSync(join(target, "services", "bulk", "d7", "f7")));
  await closeDialog();
});
