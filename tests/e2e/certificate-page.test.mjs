// The certificate page in the real window with the real openssl, under a private HOME: the
// authority is created from the page's form, a certificate is issued, checked against the
// authority, and deleted. The trust check reads a bundle of the test's own, never the
// machine's trust store.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By, until } from "selenium-webdriver";
import { LONG_WAIT_MS, Session, WAIT_MS, buttonNamed, dialogField, inDialog, textShown, waitFor, writeAppConfig } from "./harness.mjs";

const ENV_ID = "e2e-ssl-env";
const SSL = { id: "e2e-ssl", name: "SSL 证书", type: "ssl", version: "1.0.0" };

const session = new Session();
const bundle = join(session.root, "trusted.pem");
// Every program of the session (the window through the driver, the harness) reads this bundle.
process.env.QUOMA_TRUST_BUNDLE = bundle;
let driver;
let missing = "";
let record;

function prepareHome() {
  writeFileSync(bundle, "");
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV_ID });
  [record] = session.createEnvironment(ENV_ID, "E2E 证书", [SSL]);
}

const toastShown = (text) => session.toastShown(text, LONG_WAIT_MS);

async function typeInto(locator, text) {
  const field = await driver.wait(until.elementLocated(locator), WAIT_MS);
  await field.clear();
  await field.sendKeys(text);
}

before(async () => {
  await session.startDisplay();
  prepareHome();
  missing = await session.startPageIn(ENV_ID);
  driver = session.driver;
  if (missing) return;
  await session.openServicePage("ssl");
  await driver.wait(until.elementLocated(textShown("证书颁发机构 (CA)")), WAIT_MS);
});

after(async () => {
  await session.stop();
});

const needsPage = (t) => (missing ? (t.skip(missing), false) : true);

test("creates the authority, issues a certificate it verifies, notices the trust, and deletes the certificate", async (t) => {
  if (!needsPage(t)) return;
  await driver.wait(until.elementLocated(textShown("CA 未初始化，请先初始化 CA 后才能签发证书")), WAIT_MS);
  await driver.findElement(buttonNamed("初始化 CA")).click();
  await typeInto(dialogField("通用名称 (CN)"), "E2E 本地 CA");
  await typeInto(dialogField("组织单位 (OU)"), "平台 团队");
  await driver.findElement(inDialog('//button[normalize-space(.)="初始化 CA"]')).click();
  await toastShown("CA 初始化成功");

  const info = session.invoke("get_ca_info", { environmentId: ENV_ID, serviceData: record }).data;
  assert.ok(existsSync(info.caCertPath) && existsSync(info.caKeyPath), JSON.stringify(info));
  // The authority's name carries every field of the form, the unit included.
  const name = spawnSync("openssl", ["x509", "-in", info.caCertPath, "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus_space,space_eq"], { encoding: "utf8" });
  assert.equal(name.stdout.trim(), "subject=C = CN, ST = Beijing, L = Beijing, O = Quoma Development, OU = 平台 团队, CN = E2E 本地 CA");
  // The details name the authority by its common name, not by the whole subject line.
  await driver.findElement(textShown("CA 详细信息")).click();
  const commonName = await driver.wait(
    until.elementLocated(By.xpath('//dt[text()="通用名称:"]/following-sibling::dd[1]')),
    WAIT_MS,
  );
  assert.equal(await commonName.getText(), "E2E 本地 CA");
  await driver.findElement(textShown("CA 详细信息")).click();

  // The Linux guide names the authority's certificate.
  await driver.wait(until.elementLocated(textShown("暂无证书")), WAIT_MS);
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
  await driver.wait(until.elementLocated(textShown("共 1 个证书")), WAIT_MS);

  const [issued] = session.invoke("list_certificates", { environmentId: ENV_ID, serviceData: record }).data.certificates;
  assert.equal(issued.domain, "e2e.local");
  const verify = spawnSync("openssl", ["verify", "-CAfile", info.caCertPath, issued.certPath], { encoding: "utf8" });
  assert.equal(verify.status, 0, verify.stdout + verify.stderr);
  const text = spawnSync("openssl", ["x509", "-in", issued.certPath, "-noout", "-ext", "subjectAltName"], { encoding: "utf8" });
  assert.match(text.stdout, /DNS:e2e\.local/);
  assert.match(text.stdout, /DNS:api\.e2e\.local/);

  // The card shows what the back end sent: the serial number and the files it wrote.
  await driver.findElement(textShown("e2e.local")).click();
  await driver.wait(until.elementLocated(textShown(issued.serialNumber)), WAIT_MS);
  const files = await driver.findElements(By.css('[data-testid="certificate-file"]'));
  assert.equal(files.length, 3);
  const shownPaths = await Promise.all(files.map((f) => f.findElement(By.css("[title]")).getAttribute("title")));
  assert.deepEqual(shownPaths, [issued.formats.pem, issued.formats.crt, issued.formats.pfx]);

  // Trusting the authority (here: the test's own bundle) shows on the next poll.
  appendFileSync(bundle, readFileSync(info.caCertPath));
  await driver.wait(
    until.elementLocated(textShown("CA 证书已安装到系统，浏览器可以信任由此 CA 签发的所有证书")),
    WAIT_MS,
  );

  await driver.findElement(By.css('button[aria-label="删除 e2e.local"]')).click();
  await driver.wait(until.elementLocated(textShown("将删除 e2e.local 的证书及所有相关文件，此操作不可恢复。")), WAIT_MS);
  await driver.findElement(inDialog('//button[normalize-space(.)="删除"]')).click();
  await toastShown("证书已删除");
  await driver.wait(until.elementLocated(textShown("暂无证书")), WAIT_MS);
  await waitFor(() => !existsSync(issued.certPath), WAIT_MS, "the certificate's files removed");
});
