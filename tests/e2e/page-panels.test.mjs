// The built page in the real window: the assistant streams from a chat-completions stand-in on
// 127.0.0.1, and the dashboard of a selected environment shows this machine's figures.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { cpus } from "node:os";
import { By, Key, until } from "selenium-webdriver";
import { Session, WAIT_MS, waitFor } from "./harness.mjs";

const session = new Session();
let driver;
let baseUrl;
const requests = [];
let answer = () => {};
// The page starts up only with the environment commands in the back end.
let missing = "";

const chunk = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

// Answers the browser's preflight and streams whatever the current test scripts.
const server = createServer((req, res) => {
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Access-Control-Allow-Headers", "authorization, content-type");
  res.setHeader("Access-Control-Allow-Methods", "POST, OPTIONS");
  if (req.method === "OPTIONS") return res.end();
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    requests.push({ authorization: req.headers.authorization, body: JSON.parse(body) });
    answer(res);
  });
});

async function inPage(body) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => { ${body} })().then((value) => done({ ok: true, value }), (reason) => done({ ok: false, reason: String(reason) }));
  `);
}

const bodyText = () => driver.findElement(By.css("body")).getText();
const storedChat = () =>
  driver.executeScript(`return JSON.parse(localStorage.getItem("quoma_ai_chat_messages_v1") || "[]");`);

async function ask(question) {
  const field = await driver.findElement(By.css('textarea[aria-label="AI 输入"]'));
  await driver.wait(until.elementIsEnabled(field), WAIT_MS);
  await field.sendKeys(question, Key.ENTER);
}

before(async () => {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  await session.startDisplay();
  // The access key lives in a Secret Service: a keyring of this session's own.
  await session.startKeyring();
  driver = await session.startDriver();
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith("quoma://app/"), WAIT_MS);
  const probe = await waitFor(async () => {
    const r = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      if (!window.__QUOMA__) return done(null);
      window.__QUOMA__.invoke("get_all_environments").then(() => done("ok"), (e) => done(String(e)));`);
    return r;
  }, WAIT_MS, "the bridge");
  if (probe !== "ok") {
    assert.match(probe, /^(Error: )?Command get_all_environments not found$/);
    missing = probe;
    return;
  }
  const created = await inPage(`return await window.__QUOMA__.invoke("create_environment", { environment: {
    id: "e2e-dashboard-env", name: "E2E 仪表盘", isDefault: false, status: "inactive", sort: 0, metadata: {},
    createdAt: new Date().toISOString(), updatedAt: new Date().toISOString() } });`);
  assert.ok(created.ok, JSON.stringify(created));
  await driver.wait(until.elementLocated(By.css('[data-testid="welcome-screen"]')), WAIT_MS);
  const key = await waitFor(async () => {
    const r = await inPage(`return await window.__QUOMA__.invoke("set_ai_api_key", { apiKey: "sk-e2e" });`);
    return r.ok && r.value.success ? r : null;
  }, WAIT_MS, "the keyring");
  assert.ok(key.ok);
  await driver.executeScript(
    `localStorage.setItem("quoma-app-settings", JSON.stringify({ ai: { enabled: true, baseUrl: arguments[0], model: "stand-in" } }));`,
    baseUrl,
  );
  await driver.navigate().refresh();
  await driver.wait(until.elementLocated(By.css('[data-testid="welcome-screen"]')), WAIT_MS);
  await driver.findElement(By.xpath("//*[text()='AI Generator']")).click();
  await driver.wait(until.elementLocated(By.css('[data-testid="assistant-panel"]')), WAIT_MS);
});

after(async () => {
  await session.stop();
  server.closeAllConnections();
  server.close();
});

const skipped = (t) => (missing ? (t.skip(`the back end lacks the environment commands: ${missing}`), true) : false);

test("the assistant streams an answer with the key as bearer token and stores it", async (t) => {
  if (skipped(t)) return;
  answer = (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    const parts = ["流式", "回答", "**完成**"];
    const next = () => {
      const part = parts.shift();
      if (part === undefined) return res.end("data: [DONE]\n\n");
      res.write(chunk(part));
      setTimeout(next, 100);
    };
    next();
  };
  await ask("你好");
  await waitFor(async () => (await storedChat()).some((m) => m.content === "流式回答**完成**"), WAIT_MS, "the stored answer");
  assert.equal(requests.at(-1).authorization, "Bearer sk-e2e");
  assert.equal(requests.at(-1).body.model, "stand-in");
  assert.equal(requests.at(-1).body.messages.at(-1).content, "你好");
  const bold = await driver.findElement(By.xpath("//strong[text()='完成']"));
  assert.ok(await bold.isDisplayed());
});

test("Escape stops mid-stream and keeps the partial answer", async (t) => {
  if (skipped(t)) return;
  let open;
  answer = (res) => {
    open = res;
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write(chunk("半截回答"));
  };
  await ask("长一点");
  await driver.wait(async () => (await bodyText()).includes("半截回答"), WAIT_MS);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(
    async () => (await storedChat()).some((m) => m.content === "半截回答\n\n[输出已中断]"),
    WAIT_MS,
    "the interrupted answer",
  );
  open?.end();
});

test("a 401 shows its error", async (t) => {
  if (skipped(t)) return;
  answer = (res) => {
    res.writeHead(401, "Unauthorized");
    res.end();
  };
  await ask("再问");
  await driver.wait(
    async () => (await bodyText()).includes("抱歉，AI服务暂时不可用：API请求失败: 401 Unauthorized"),
    WAIT_MS,
  );
});

test("markup in an answer is shown as text and never runs", async (t) => {
  if (skipped(t)) return;
  const evil = `<script>window.__e2ePwned = 1</script><img src=x onerror="window.__e2ePwned = 2">`;
  answer = (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end(chunk(evil) + "data: [DONE]\n\n");
  };
  await ask("脚本");
  await driver.wait(async () => (await bodyText()).includes("<script>window.__e2ePwned = 1</script>"), WAIT_MS);
  // An image of the answer, had one been made even off the page, asked for "x" before this
  // one: once this one's load has failed, that one's handler would have run.
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const after = new Image();
    after.onerror = after.onload = () => done();
    after.src = "x";
  `);
  assert.equal(await driver.executeScript("return window.__e2ePwned ?? null;"), null);
  const injected = await driver.findElements(By.css('[data-testid="chat-messages"] script, [data-testid="chat-messages"] img'));
  assert.equal(injected.length, 0);
});

test("the dashboard of a selected environment shows this machine's CPU count", async (t) => {
  if (skipped(t)) return;
  await driver.findElement(By.xpath("//*[text()='E2E 仪表盘']")).click();
  const card = await driver.wait(until.elementLocated(By.css('[data-testid="cpu-card"]')), WAIT_MS);
  // textContent: WebDriver's visible text leaves out the truncating value cells.
  const cardText = () => driver.executeScript("return arguments[0].textContent;", card);
  await driver.wait(async () => /核心数:\s*\d+/.test(await cardText()), WAIT_MS);
  const shown = Number(/核心数:\s*(\d+)/.exec(await cardText())[1]);
  assert.equal(shown, cpus().length);
  assert.match(await driver.findElement(By.css('[data-testid="system-dashboard"]')).getText(), /EnvId: e2e-dashboard-env/);
});
