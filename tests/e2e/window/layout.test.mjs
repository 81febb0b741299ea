// Every panel, dialog and page of the real window, visited at the default size (800x600),
// at 1024x700 and at 1400x900, in the light and the dark theme: at the first two sizes no
// element overflows what holds it, no short label wraps, no menu leaves the window, no
// tooltip covers an open dialog or menu, and the assistant panel keeps the window inside the
// screen; a picture of each place at 800x600 and 1400x900 in both themes goes to the test
// artifacts; every character shown is in an installed font; the native drop-down list
// follows the dark theme.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, waitFor, writeAppConfig } from "../harness.mjs";
import { MEASURE_LAYOUT, SHOWN_CHARACTERS } from "./measure.mjs";
import { ENV, OTHER, OTHER_RECORDS, RECORDS, Tour } from "./tour.mjs";
import { Screen } from "./x11.mjs";

// Wide enough for 1400x900, narrow enough that the assistant panel must stop at its edge.
const SCREEN = { width: 1440, height: 960 };
const session = new Session();
const artifacts = join(process.env.QUOMA_ARTIFACT_DIR ?? session.root, "e2e-artifacts", "window");
const shownCharacters = new Set();
let driver;
let tour;
let screen;
let missing = "";

async function resize([width, height]) {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; window.__QUOMA__.window.setSize(arguments[0], arguments[1]).then(done, done);",
    width,
    height,
  );
  await waitFor(
    () => driver.executeScript("return innerWidth === arguments[0] && innerHeight === arguments[1];", width, height),
    WAIT_MS,
    `the window at ${width}x${height}`,
  );
}

async function useTheme(theme) {
  await driver.executeScript(
    `const stored = JSON.parse(localStorage.getItem("quoma-app-settings") || "{}");
     localStorage.setItem("quoma-app-settings", JSON.stringify({ ...stored, theme: arguments[0] }));`,
    theme,
  );
  await driver.navigate().refresh();
  await driver.wait(until.elementLocated(By.css('[data-testid="environment-panel"]')), WAIT_MS);
  await driver.wait(() => driver.executeScript("return document.documentElement.classList.contains(arguments[0]);", theme), WAIT_MS);
  await session.selectActivatedEnvironment(ENV.id);
}

// Visits every place once; returns the layout problems found (when `measure`).
async function visit({ size, theme, measure, pictures }) {
  await resize(size);
  const problems = [];
  for (const place of tour.places(session.home)) {
    await place.open();
    if (measure) {
      for (const p of await driver.executeScript(MEASURE_LAYOUT)) problems.push(`${place.name}: ${p}`);
    }
    if (place.assistant) {
      const g = screen.geometry();
      if (g.X + g.WIDTH > SCREEN.width || g.Y + g.HEIGHT > SCREEN.height) {
        problems.push(`${place.name}: the window leaves the screen (${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y})`);
      }
    }
    for (const c of await driver.executeScript(SHOWN_CHARACTERS)) shownCharacters.add(c);
    if (pictures) session.screenshot(join(artifacts, `${size.join("x")}-${theme}-${place.name}.png`));
    if (place.close) await place.close();
    if (place.assistant) await resize(size);
  }
  return problems;
}

before(async () => {
  await session.startDisplay({ screen: `${SCREEN.width}x${SCREEN.height}` });
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV.id });
  const records = session.createEnvironment(ENV.id, ENV.name, RECORDS);
  session.createEnvironment(OTHER.id, OTHER.name, OTHER_RECORDS);
  // An authority with one certificate, so that the certificate page shows its full form.
  const serviceData = records.find((r) => r.type === "ssl");
  session.invoke("initialize_ca", {
    environmentId: ENV.id, serviceData, commonName: "Quoma Local CA", organization: "Quoma Development",
    organizationalUnit: "Development Team", country: "CN", state: "Beijing", locality: "Beijing", validityDays: 3650,
  });
  session.invoke("issue_certificate", { environmentId: ENV.id, serviceData, domain: "tour.local", subjectAltNames: ["api.tour.local"], validityDays: 365 });
  missing = await session.startPage();
  driver = session.driver;
  if (missing) return;
  tour = new Tour(session);
  screen = new Screen(session);
  mkdirSync(artifacts, { recursive: true });
  await session.selectActivatedEnvironment(ENV.id);
});

after(async () => {
  await session.stop();
});

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

test("every place reads cleanly at the default size, 800x600", async (t) => {
  if (!needsPage(t)) return;
  await useTheme("light");
  const problems = await visit({ size: [800, 600], theme: "light", measure: true, pictures: true });
  assert.deepEqual(problems, []);
});

test("every place reads cleanly at 1024x700", async (t) => {
  if (!needsPage(t)) return;
  const problems = await visit({ size: [1024, 700], theme: "light", measure: true, pictures: false });
  assert.deepEqual(problems, []);
});

test("pictures of every place at 800x600 and 1400x900 in both themes", async (t) => {
  if (!needsPage(t)) return;
  // 1400x900 with the assistant panel would be 1750 wide: the screen's 1440 must hold it.
  const problems = await visit({ size: [1400, 900], theme: "light", measure: false, pictures: true });
  await useTheme("dark");
  problems.push(...(await visit({ size: [800, 600], theme: "dark", measure: false, pictures: true })));
  problems.push(...(await visit({ size: [1400, 900], theme: "dark", measure: false, pictures: true })));
  assert.deepEqual(problems, []);
});

// Opens the terminal choice of the settings with a real click; returns how bright its
// native list is (0 black .. 1 white).
async function dropDownBrightness(theme) {
  await resize([800, 600]);
  await tour.click(By.css('[data-testid="action-bar"] [data-action="settings"]'));
  await tour.click(By.xpath('//*[@role="dialog"]//*[@role="tab"][normalize-space(.)="系统"]'));
  const select = await tour.find(By.css('select[aria-label="终端程序"]'));
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", select);
  await screen.clickElement(driver, select, 1);
  const list = await screen.popupWithin(WAIT_MS);
  assert.ok(list, "the drop-down list did not open");
  const brightness = screen.brightness(list);
  session.screenshot(join(artifacts, `800x600-${theme}-settings-drop-down.png`));
  screen.key("Escape");
  await waitFor(() => screen.popups().length === 0, WAIT_MS, "the list to close");
  await tour.escape();
  return brightness;
}

test("the native drop-down list follows the page's theme", async (t) => {
  if (!needsPage(t)) return;
  await useTheme("dark");
  const dark = await dropDownBrightness("dark");
  await useTheme("light");
  const light = await dropDownBrightness("light");
  assert.ok(dark < 0.4, `the list is light (${dark}) in the dark theme`);
  assert.ok(light > 0.6, `the list is dark (${light}) in the light theme`);
});

test("tooltips: the page draws them, the web view none, and none stays over the menu it opened", async (t) => {
  if (!needsPage(t)) return;
  await resize([800, 600]);
  await tour.environment();
  const add = await tour.find(By.css('[aria-label="add service"]'));
  await driver.actions().move({ origin: add }).perform();
  const tip = await driver.wait(until.elementLocated(By.css('[data-testid="title-tooltip"]')), WAIT_MS);
  assert.equal(await tip.getText(), "用户");
  // The web view's own tooltip would be a window of its own by now.
  assert.deepEqual(screen.popups(), []);
  await add.click();
  await tour.shown(By.css('[role="menu"]'));
  assert.equal((await driver.findElements(By.css('[data-testid="title-tooltip"]'))).length, 0);
  assert.deepEqual(await driver.executeScript(MEASURE_LAYOUT), []);
  await tour.escape();
});

// Ranges as fc-list prints them ("20-7e a0-17f 3000") for every installed font.
function installedCharacters() {
  const out = spawnSync("fc-list", ["--format", "%{charset}\\n"], { encoding: "utf8" }).stdout;
  const ranges = [];
  for (const token of out.split(/\s+/)) {
    if (!token) continue;
    const [a, b] = token.split("-").map((h) => parseInt(h, 16));
    ranges.push([a, b ?? a]);
  }
  return (cp) => ranges.some(([a, b]) => cp >= a && cp <= b);
}

test("every character the page shows is in an installed font", (t) => {
  if (!needsPage(t)) return;
  assert.ok(shownCharacters.size > 100, "the tour collected the page's texts");
  const covered = installedCharacters();
  // Variation selectors and joiners draw nothing of their own.
  const invisible = (cp) => (cp >= 0xfe00 && cp <= 0xfe0f) || cp === 0x200d || cp < 0x20;
  const missingGlyphs = [...shownCharacters].filter((c) => !invisible(c.codePointAt(0)) && !covered(c.codePointAt(0)));
  assert.deepEqual(missingGlyphs.map((c) => `${c} U+${c.codePointAt(0).toString(16)}`), []);
});
