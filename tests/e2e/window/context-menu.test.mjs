// The web view's own context menu (Back, Reload, Inspect Element…) is gone: a right click on
// text, a button or an empty area opens nothing; in a text field it opens a menu of cut, copy
// and paste alone.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS } from "../harness.mjs";
import { Screen } from "./x11.mjs";

const session = new Session();
let driver;
let screen;
let missing = "";
// A GTK menu item is about 25 pixels high: three of them, with the frame, stay under 110.
const THREE_ITEMS = [50, 110];

before(async () => {
  missing = await session.startDisplayAndPage();
  driver = session.driver;
  screen = new Screen(session);
  if (!missing) await driver.wait(until.elementLocated(By.css('[data-testid="welcome-screen"]')), WAIT_MS);
});

after(async () => {
  await session.stop();
});

test("a text field's menu holds cut, copy and paste; elsewhere a right click opens nothing", async (t) => {
  if (missing) return t.skip(missing);
  const field = await driver.findElement(By.css('input[placeholder="搜索环境..."]'));
  await screen.clickElement(driver, field, 1);
  await screen.clickElement(driver, field, 3);
  const asked = Date.now();
  const menu = await screen.popupWithin(WAIT_MS);
  const appeared = Date.now() - asked;
  assert.ok(menu, "no menu in the text field");
  assert.ok(menu.height >= THREE_ITEMS[0] && menu.height <= THREE_ITEMS[1], `a menu of ${menu.height} px is not three items`);
  screen.key("Escape");
  await driver.wait(async () => screen.popups().length === 0, WAIT_MS);

  for (const [what, locator] of [
    ["a heading", By.xpath("//h1[text()='Quoma']")],
    ["a button", By.xpath("//button[.//*[text()='New Project']]")],
    ["an empty area", By.css('[data-testid="welcome-screen"] footer')],
  ]) {
    await screen.clickElement(driver, await driver.findElement(locator), 3);
    // As long as the field's menu was given to appear, and longer than it took.
    const popup = await screen.popupWithin(Math.max(3000, 3 * appeared));
    assert.equal(popup, undefined, `a right click on ${what} opened a menu of ${popup?.width}x${popup?.height}`);
  }
});
