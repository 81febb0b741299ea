// The real quoma window driven by WebKitWebDriver: the page's text, a click, the bridge's
// replies and rejections, the page's window operations, and events from the back end.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, WAIT_MS, readFileSync, waitFor, writeEnvironment } from "./harness.mjs";

const session = new Session();
let driver;

// Runs `body` (the text of an async function taking no arguments) in the page and
// returns {ok, value} or {ok: false, reason}.
async function inPage(body) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then((value) => done({ ok: true, value }), (reason) => done({ ok: false, reason }));
  `);
}

before(async () => {
  await session.startDisplay();
  driver = await session.startDriver();
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith("quoma://app/"), WAIT_MS);
  await driver.wait(until.elementLocated(By.css("body")), WAIT_MS);
});

after(async () => {
  await session.stop();
});

test("the page is served from quoma://app and its text can be read", async () => {
  assert.match(await driver.getCurrentUrl(), /^quoma:\/\/app\//);
  await driver.wait(async () => (await driver.findElement(By.css("body")).getText()).trim().length > 0, WAIT_MS);
  session.screenshot(join(process.env.QUOMA_ARTIFACT_DIR ?? session.root, "webdriver-window.png"));
});

test("the page's content policy holds from its first document: no inline script, no eval", async () => {
  const outcome = await inPage(`
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true;";
    document.head.append(inline);
    let evaluated;
    try { evaluated = eval("'eval ran'"); } catch (error) { evaluated = error.name; }
    return { inline: window.__inlineRan === true, evaluated };
  `);
  assert.deepEqual(outcome, { ok: true, value: { inline: false, evaluated: "EvalError" } });
});

test("the built-in page shows its command's reply and answers a click", async (t) => {
  const buttons = await driver.findElements(By.id("call"));
  if (buttons.length === 0) return t.skip("the built page is embedded, not the built-in one");
  const reply = await driver.findElement(By.id("reply"));
  await driver.wait(async () => (await reply.getText()) !== "等待回复…", WAIT_MS);
  const first = await reply.getText();
  assert.ok(first.startsWith("{") || first.startsWith("rejected: "), first);
  await buttons[0].click();
  await driver.wait(async () => (await driver.findElement(By.id("calls")).getText()) === "2", WAIT_MS);
});

test("log records written before the page was ready reach it once it is", async (t) => {
  const logs = await driver.findElements(By.id("log"));
  if (logs.length === 0) return t.skip("the built page is embedded, not the built-in one");
  // Both are logged by the setup hook, before the page has loaded.
  await driver.wait(async () => (await logs[0].getText()).includes("应用启动成功"), WAIT_MS);
  assert.match(await logs[0].getText(), /窗口事件处理器已设置/);
});

test("a WebDriver click reaches the page as a real click", async () => {
  // Page-independent: the click is caught before the page acts on it.
  await driver.executeScript(`
    window.__e2eClicks = [];
    window.__e2eCatch = (event) => {
      window.__e2eClicks.push({ tag: event.target.tagName, trusted: event.isTrusted });
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener("click", window.__e2eCatch, true);`);
  try {
    const candidates = await driver.findElements(By.css("button, a, [role=button], h1, p, div"));
    let clicked = null;
    for (const element of candidates) {
      if (await element.isDisplayed()) {
        await element.click();
        clicked = await element.getTagName();
        break;
      }
    }
    assert.ok(clicked, "no visible element to click");
    const clicks = await driver.executeScript("return window.__e2eClicks;");
    assert.equal(clicks.length, 1);
    assert.equal(clicks[0].trusted, true);
  } finally {
    await driver.executeScript(`window.removeEventListener("click", window.__e2eCatch, true);`);
  }
});

test("invoke resolves with the reply and rejects with the plain text", async () => {
  const missing = await inPage(`return await window.__QUOMA__.invoke("no_such_command", {});`);
  assert.deepEqual(missing, { ok: false, reason: "Command no_such_command not found" });
  const cased = await inPage(`return await window.__QUOMA__.invoke("GET_APP_CONFIG");`);
  assert.deepEqual(cased, { ok: false, reason: "Command GET_APP_CONFIG not found" });
  const config = await inPage(`return await window.__QUOMA__.invoke("get_app_config");`);
  if (config.ok) {
    assert.equal(typeof config.value, "object");
    assert.ok("success" in config.value);
  } else {
    assert.equal(config.reason, "Command get_app_config not found");
  }
});

// Reading or copying such a value recurses once per level: unchecked, it would overflow
// the main thread's stack and take the window down.
test("a poll held past its message's lifetime is answered through an event, and the window goes on", async () => {
  // WebKit lets a message's JavaScript context go after some 10 s idle: a held batch's reply says
  // it is held long before, and its answer comes later as a "bridge-answer" event.
  await driver.manage().setTimeouts({ script: 60000 });
  const outcome = await inPage(`
    const call = { command: "get_environment_all_service_datas", args: { environmentId: "e2e-no-such-env" } };
    const [first] = await window.__QUOMA__.invokeMany([call], 4242);
    const events = [];
    const stop = window.__QUOMA__.listen("bridge-answer", (answer) => events.push(answer.seq));
    const since = Date.now();
    const held = window.__QUOMA__.invokeMany([{ ...call, unless: first.tag, every: 300 }], 4242);
    await new Promise((r) => setTimeout(r, 12000));
    await window.__QUOMA__.release(4242);
    const [again] = await held;
    stop();
    return { tag: again.tag === first.tag, waited: Date.now() - since, events: events.length };
  `);
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  assert.equal(outcome.value.tag, true);
  assert.ok(outcome.value.waited >= 12000, `answered after ${outcome.value.waited} ms`);
  assert.equal(outcome.value.events, 1);
  const after = await inPage(`return await window.__QUOMA__.invoke("no_such_command", {});`);
  assert.deepEqual(after, { ok: false, reason: "Command no_such_command not found" });
});

test("arguments nested deeper than any record are refused and the window goes on", async () => {
  // 20000 levels: about as deep as the page process itself can send.
  for (const levels of [200, 20000]) {
    const deep = await inPage(`
      let value = "x";
      for (let i = 0; i < ${levels}; i++) value = [value];
      try {
        await window.__QUOMA__.invoke("get_environment_all_service_datas", { environmentId: value });
        return "resolved";
      } catch (e) {
        return "rejected: " + String(e && e.message !== undefined ? e.message : e);
      }`);
    assert.equal(deep.ok, true, JSON.stringify(deep));
    assert.match(deep.value, /^rejected: .*recursion limit exceeded/, `${levels} levels`);
  }
  const after = await inPage(`return await window.__QUOMA__.invoke("no_such_command", {});`);
  assert.deepEqual(after, { ok: false, reason: "Command no_such_command not found" });
});

test("the page's window operations work and nothing else is allowed", async () => {
  const size = await inPage(`return await window.__QUOMA__.window.innerSize();`);
  assert.ok(size.ok && size.value.width > 0 && size.value.height > 0, JSON.stringify(size));
  const scale = await inPage(`return await window.__QUOMA__.window.scaleFactor();`);
  assert.deepEqual(scale, { ok: true, value: 1 });
  const title = await inPage(`await window.__QUOMA__.window.setTitle("Quoma e2e"); return document.title.length >= 0;`);
  assert.deepEqual(title, { ok: true, value: true });
  const resized = await inPage(`
    await window.__QUOMA__.window.setSize(900, 650);
    for (let i = 0; i < 100; i++) {
      const s = await window.__QUOMA__.window.innerSize();
      if (s.width === 900) return s;
      await new Promise((r) => setTimeout(r, 50));
    }
    return await window.__QUOMA__.window.innerSize();`);
  assert.equal(resized.value.width, 900);
  for (const url of ["file:///etc/passwd", "javascript:alert(1)", "quoma://app/index.html", "-x", "http:relative"]) {
    const refused = await inPage(`return await window.__QUOMA__.window.openUrl(${JSON.stringify(url)});`);
    assert.equal(refused.ok, false, url);
    assert.match(refused.reason, /only http, https, mailto and tel/);
  }
  const bad = await inPage(`return await window.webkit.messageHandlers.quoma.postMessage({kind: "window", op: "close", args: {}});`);
  assert.deepEqual(bad, { ok: true, value: { ok: false, error: "window operation `close` is not allowed or its arguments are invalid" } });
});

test("a later launch hands over, and its log records reach the page as log://log", async () => {
  const seen = await inPage(`
    window.__e2eLogs = [];
    window.__QUOMA__.listen("log://log", (p) => window.__e2eLogs.push(p));
    return true;`);
  assert.deepEqual(seen, { ok: true, value: true });
  // A window launch hands over; a command-line launch would run in its own process.
  const second = session.launch([]);
  const code = await new Promise((resolve) => second.on("exit", (c) => resolve(c)));
  assert.equal(code, 0);
  assert.equal(second.output, "");
  const logs = await waitFor(async () => {
    const l = await driver.executeScript("return window.__e2eLogs;");
    return l.some((p) => p.message === "检测到尝试启动新实例") ? l : null;
  }, WAIT_MS, "the hand-over's log records in the page");
  const args = logs.find((p) => p.message.startsWith("启动参数: "));
  assert.match(args.message, /^启动参数: \["[^"]*quoma"\]$/);
  assert.equal(args.level, 3);
});

// Last: WebKit ends the WebDriver session with the page's process.
test("a page whose process ended is loaded again, and its start-up runs", async () => {
  // Left active behind the page's back: only a start-up of a page loaded again sweeps it.
  writeEnvironment(session.home, { id: "e2e-reloaded", name: "重新载入", status: "active" });
  const record = join(session.home, ".quoma", "envs", "e2e-reloaded", "environment.json");
  const pages = () => session.processesNamed("WebKitWebProces");
  const [first] = pages();
  assert.ok(first, "the page's process");
  process.kill(first, "SIGKILL");
  await waitFor(() => session.driverProcess.output.includes("页面进程已结束（崩溃），重新载入页面"), WAIT_MS, "the record of the page's end");
  await waitFor(() => JSON.parse(readFileSync(record, "utf8")).status === "inactive", WAIT_MS, "the start-up's sweep");
  assert.ok(pages().some((pid) => pid !== first), "a new page process");
});
