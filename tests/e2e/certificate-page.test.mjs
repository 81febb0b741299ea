// The certificate page in the real window with the real openssl, under a private HOME: the
// authority is created from the page's form, a certificate is issued, checked against the
// authority, and deleted. The trust check reads a bundle of the test's own, never the
// machine's trust store.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By, until } from "selenium-webdriver";
import { Session, quomaBinary, waitFor } from "./harness.mjs";

const ENV_ID = "e2e-ssl-env";
const SSL = { id: "e2e-ssl", name: "SSL 证书", type: "ssl", version: "1.0.0" };

const session = new Session();
const bundle = join(session.root, "trusted.pem");
// Every program of the session (the window through the driver, the harness) reads this bundle.
process.env.QUOMA_TRUST_BUNDLE = bundle;
let driver;
let missing = "";
let record;

function invoke(command, args) {
  const run = spawnSync(join(dirname(quomaBinary()), "quoma-invoke"), [command, JSON.stringify(args)], {
    env: session.env(),
    encoding: "utf8",
    timeout: 30000,
  });
  assert.equal(run.status, 0, `${command}: ${run.stderr}`);
  const reply = JSON.parse(run.stdout);
  assert.equal(reply.success, true, `${command}: ${run.stdout}`);
  return reply;
}

function prepareHome() {
  writeFileSync(bundle, "");
  writeFileSync(
    join(session.home, ".quoma.json"),
    JSON.stringify({
      quomaFolder: join(session.home, ".quoma"),
      autoStartAppOnLogin: false,
      autoActivateLastUsedEnvironmentOnAppStart: true,
      lastUsedEnvironmentId: ENV_ID,
      lastUsedEnvironmentIds: [ENV_ID],
      stopAllServicesOnExit: false,
      terminalTool: null,
      deactivateOtherEnvironmentsOnActivate: false,
    }),
  );
  const stamp = "2026-01-01T00:00:00Z";
  invoke("create_environment", {
    environment: { id: ENV_ID, name: "E2E 证书", isDefault: false, status: "inactive", sort: 0, createdAt: stamp, updatedAt: stamp },
  });
  record = invoke("create_service_data", { environmentId: ENV_ID, request: SSL }).data.serviceData;
}

const toasts = () =>
  driver.executeScript(`return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent).join("|");`);
const toastShown = (text) => driver.wait(async () => (await toasts()).includes(text), 30000, `toast ${text}`);
const buttonNamed = (text) => By.xpath(`//button[normalize-space(.)="${text}"]`);
const inDialog = (xpath) => By.xpath(`//*[@role="dialog"]${xpath}`);
const dialogField = (label) => inDialog(`//label[contains(., "${label}")]//input`);
const textShown = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);

async function typeInto(locator, text) {
  const field = await driver.wait(until.elementLocated(locator), 5000);
  await field.clear();
  await field.sendKeys(text);
}

before(async () => {
  await session.startDisplay();
  prepareHome();
  driver = await session.startDriver();
  await driver.wait(async () => (await driver.getCurrentUrl()).startsWith("quoma://app/"), 15000);
  await driver.wait(until.elementLocated(By.css("body")), 15000);
  if ((await driver.findElements(By.id("root"))).length === 0) {
    missing = "the built page is not embedded";
    return;
  }
  const row = By.css(`[data-environment-id="${ENV_ID}"]`);
  await waitFor(async () => {
    const rows = await driver.findElements(row);
    return rows.length > 0 && (await rows[0].getAttribute("data-status")) === "active";
  }, 20000, "the environment activated by the start-up");
  await driver.findElement(row).click();
  const card = By.css(`[data-testid="service-card"][data-service-type="ssl"] [role="button"]`);
  for (let attempt = 0; ; attempt++) {
    try {
      await driver.wait(until.elementLocated(card), 10000).click();
      break;
    } catch (error) {
      if (error?.name !== "StaleElementReferenceError" || attempt === 3) throw error;
    }
  }
  await driver.wait(until.elementLocated(textShown("证书颁发机构 (CA)")), 10000);
});

after(async () => {
  await session.stop();
});

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

test("creates the authority, issues a certificate it verifies, notices the trust, and deletes the certificate", async (t) => {
  if (!needsPage(t)) return;
  await driver.wait(until.elementLocated(textShown("CA 未初始化，请先初始化 CA 后才能签发证书")), 20000);
  await driver.findElement(buttonNamed("初始化 CA")).click();
  await typeInto(dialogField("通用名称 (CN)"), "E2E Local CA");
  await driver.findElement(inDialog('//button[normalize-space(.)="初始化 CA"]')).click();
  await toastShown("CA 初始化成功");

  const info = invoke("get_ca_info", { environmentId: ENV_ID, serviceData: record }).data;
  assert.match(info.subject, /E2E Local CA/);
  assert.match(info.subject, /Quoma Development/);
  assert.ok(existsSync(info.caCertPath) && existsSync(info.caKeyPath), JSON.stringify(info));

  // The Linux guide names the authority's certificate.
  await driver.wait(until.elementLocated(textShown("暂无证书")), 20000);
  const guide = await driver.findElement(By.css('[data-testid="ca-trust-guide"]')).getText();
  assert.ok(guide.includes("Linux 系统"), guide);
  assert.ok(guide.includes(`sudo cp "${info.caCertPath}" /usr/local/share/ca-certificates/quoma-ca.crt`), guide);

  await driver.findElement(buttonNamed("签发新证书")).click();
  await typeInto(dialogField("域名"), "e2e.local");
  const san = await driver.findElement(dialogField("主题备用名称 (SAN)"));
  await san.sendKeys("api.e2e.local");
  await driver.findElement(inDialog('//button[@aria-label="添加 SAN"]')).click();
  await driver.findElement(inDialog('//button[normalize-space(.)="签发证书"]')).click();
  await toastShown("证书签发成功");
  await driver.wait(until.elementLocated(textShown("共 1 个证书")), 20000);

  const [issued] = invoke("list_certificates", { environmentId: ENV_ID, serviceData: record }).data.certificates;
  assert.equal(issued.domain, "e2e.local");
  const verify = spawnSync("openssl", ["verify", "-CAfile", info.caCertPath, issued.certPath], { encoding: "utf8" });
  assert.equal(verify.status, 0, verify.stdout + verify.stderr);
  const text = spawnSync("openssl", ["x509", "-in", issued.certPath, "-noout", "-ext", "subjectAltName"], { encoding: "utf8" });
  assert.match(text.stdout, /DNS:e2e\.local/);
  assert.match(text.stdout, /DNS:api\.e2e\.local/);

  // The card shows what the back end sent: the serial number and the files it wrote.
  await driver.findElement(textShown("e2e.local")).click();
  await driver.wait(until.elementLocated(textShown(issued.serialNumber)), 5000);
  const files = await driver.findElements(By.css('[data-testid="certificate-file"]'));
  assert.equal(files.length, 3);
  const shownPaths = await Promise.all(files.map((f) => f.findElement(By.css("[title]")).getAttribute("title")));
  assert.deepEqual(shownPaths, [issued.formats.pem, issued.formats.crt, issued.formats.pfx]);

  // Trusting the authority (here: the test's own bundle) shows on the next poll.
  appendFileSync(bundle, readFileSync(info.caCertPath));
  await driver.wait(
    until.elementLocated(textShown("CA 证书已安装到系统，浏览器可以信任由此 CA 签发的所有证书")),
    15000,
  );

  await driver.findElement(By.css('button[aria-label="删除 e2e.local"]')).click();
  await driver.wait(until.elementLocated(textShown("将删除 e2e.local 的证书及所有相关文件，此操作不可恢复。")), 5000);
  await driver.findElement(inDialog('//button[normalize-space(.)="删除"]')).click();
  await toastShown("证书已删除");
  await driver.wait(until.elementLocated(textShown("暂无证书")), 20000);
  await waitFor(() => !existsSync(issued.certPath), 5000, "the certificate's files removed");
});
