// The places of the window a user meets, each with how to get there from the environment
// view of ENV and how to leave again, and what the page measures in each: elements that
// overflow what holds them, labels that wrap, menus outside the window, tooltips over open
// dialogs. Used by layout.test.mjs.

import { renameSync, existsSync } from "node:fs";
import { join } from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { WAIT_MS, clickHoverAction, retryStale, settled, waitFor } from "../harness.mjs";

export const ENV = { id: "e2e-tour-env", name: "开发环境" };
export const OTHER = { id: "e2e-tour-other", name: "测试环境 with a rather long name" };

// One record of every type; the custom one with a long name, as users give them. The types
// whose back-end commands are not built yet sit in the environment that start-up leaves
// alone (activating them would end the start-up).
export const RECORDS = [
  { id: "t-node", name: "Node.js", type: "nodejs", version: "v20.19.1" },
  { id: "t-python", name: "Python", type: "python", version: "3.12.0" },
  { id: "t-mongo", name: "MongoDB", type: "mongodb", version: "7.0.15" },
  { id: "t-pg", name: "PostgreSQL", type: "postgresql", version: "16.6" },
  { id: "t-host", name: "Hosts 管理", type: "host", version: "1.0.0" },
  { id: "t-ssl", name: "SSL 证书", type: "ssl", version: "1.0.0" },
  { id: "t-custom", name: "我的自定义服务（带很长的名字）", type: "custom", version: "1.0.0" },
];
export const OTHER_RECORDS = [
  { id: "t-other-custom", name: "Tools", type: "custom", version: "1.0.0" },
  { id: "t-mysql", name: "MySQL", type: "mysql", version: "8.0.40" },
  { id: "t-maria", name: "MariaDB", type: "mariadb", version: "11.4.4" },
  { id: "t-nginx", name: "Nginx", type: "nginx", version: "1.26.2" },
];

const css = (selector) => By.css(selector);
const xpathText = (text) => By.xpath(`//*[normalize-space(text())="${text}"]`);
const buttonText = (text) => By.xpath(`//button[normalize-space(.)="${text}"]`);
const OVERLAYS = '[role="dialog"], [role="alertdialog"], [role="menu"]';

export class Tour {
  constructor(session) {
    this.session = session;
    this.driver = session.driver;
  }

  find(locator, ms = WAIT_MS) {
    return this.driver.wait(until.elementLocated(locator), ms);
  }

  async click(locator) {
    await retryStale(async () => (await this.find(locator)).click());
  }

  async hoverClick(locator) {
    await retryStale(async () => {
      const el = await this.find(locator);
      await this.driver.actions().move({ origin: el }).click().perform();
    });
  }

  async escape(times = 1) {
    for (let i = 0; i < times; i++) await this.driver.actions().sendKeys(Key.ESCAPE).perform();
    await this.driver.wait(settled(async () => (await this.driver.findElements(css(OVERLAYS))).length === 0), WAIT_MS);
  }

  // Waits until `locator` is there, brings it into view and waits for two frames.
  async shown(locator) {
    const element = await this.find(locator);
    await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       arguments[0].scrollIntoView({ block: "nearest" });
       requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
      element,
    );
  }

  async home() {
    await this.click(By.xpath('//*[@data-testid="environment-panel"]//*[@role="button"][.//span[text()="Quoma"]]'));
    await this.shown(css('[data-testid="welcome-screen"]'));
  }

  // The environment's view with its dashboard (no service selected).
  async environment(env = ENV) {
    await this.click(css(`[data-environment-id="${env.id}"]`));
    await this.click(By.xpath('//*[@data-testid="service-list"]//button[normalize-space(.)="服务"]'));
    await this.shown(css('[data-testid="system-dashboard"]'));
  }

  async servicePage(type) {
    await this.click(css(`[data-testid="service-card"][data-service-type="${type}"] [role="button"]`));
    await this.driver.wait(
      async () => (await this.driver.findElements(css('[data-testid="system-dashboard"]'))).length === 0,
      WAIT_MS,
    );
  }

  async cardMenu(type) {
    const card = css(`[data-testid="service-card"][data-service-type="${type}"] [role="button"]`);
    await retryStale(async () => {
      const el = await this.find(card);
      await this.driver.actions().move({ origin: el }).perform();
      await this.driver.actions().move({ origin: await el.findElement(css('button[aria-label="menu"]')) }).click().perform();
    });
    await this.shown(css('[role="menu"]'));
  }

  // The places, in the order they are visited.
  places(home) {
    const caDir = join(home, ".quoma", "services", "ssl", "v1.0.0", "ca");
    return [
      { name: "welcome", open: () => this.home() },
      {
        name: "welcome-assistant",
        open: async () => {
          await this.click(css('[data-testid="welcome-screen"] button[aria-label="assistant"]'));
          await this.shown(css('[data-testid="assistant-panel"]'));
          await waitFor(() => this.assistantWidth().then((w) => w > 100), WAIT_MS, "the assistant panel to open");
        },
        close: async () => {
          await this.click(css('[data-testid="welcome-screen"] button[aria-label="assistant"]'));
          await waitFor(() => this.assistantWidth().then((w) => w === 0), WAIT_MS, "the assistant panel to close");
        },
        assistant: true,
      },
      {
        name: "environment-dialog",
        open: async () => {
          await this.click(css('button[aria-label="create environment"]'));
          await this.shown(css('[role="dialog"]'));
        },
        close: () => this.escape(),
      },
      {
        name: "environment-row-menu",
        open: async () => {
          const row = css(`[data-environment-id="${OTHER.id}"]`);
          await retryStale(async () => {
            const el = await this.find(row);
            await this.driver.actions().move({ origin: el }).perform();
            await this.driver.actions().move({ origin: await el.findElement(css('button[aria-label="menu"]')) }).click().perform();
          });
          await this.shown(css('[role="menu"]'));
        },
        close: () => this.escape(),
      },
      ...["通用", "系统", "服务", "编辑", "AI"].map((tab) => ({
        name: `settings-${tab}`,
        open: async () => {
          await this.click(css('[data-testid="action-bar"] [data-action="settings"]'));
          await this.shown(css('[role="dialog"]'));
          await this.click(By.xpath(`//*[@role="dialog"]//*[@role="tab"][normalize-space(.)="${tab}"]`));
          await this.shown(By.xpath(`//*[@role="tab"][normalize-space(.)="${tab}"][@data-state="active"]`));
        },
        close: () => this.escape(),
        select: tab === "系统" ? 'select[aria-label="终端程序"]' : undefined,
      })),
      {
        name: "quit-dialog",
        open: async () => {
          await this.click(css('[data-testid="action-bar"] [data-action="settings"]'));
          await this.shown(css('[role="dialog"]'));
          await this.click(By.xpath('//*[@role="dialog"]//button[contains(normalize-space(.), "退出程序")]'));
          await this.shown(xpathText("确认退出"));
        },
        close: () => this.escape(2),
      },
      {
        name: "log-panel",
        open: async () => {
          await this.click(css('[data-testid="action-bar"] [data-action="log"]'));
          await this.shown(css('[data-testid="log-panel"]'));
        },
        close: () => this.click(css('[data-testid="log-panel"] button[title="关闭"]')),
      },
      { name: "dashboard", open: () => this.environment() },
      {
        name: "add-service-menu",
        open: async () => {
          await this.click(css('[aria-label="add service"]'));
          await this.shown(css('[role="menu"]'));
          const node = await this.find(By.xpath('//*[@role="menuitem"][normalize-space(.)="Node.js"]'));
          await this.driver.actions().move({ origin: node }).perform();
          await this.shown(By.xpath('//*[@role="menuitem"][normalize-space(.)="v22.14.0"]'));
        },
        close: () => this.escape(2),
      },
      {
        name: "service-card-menu",
        open: () => this.cardMenu("custom"),
        close: () => this.escape(),
      },
      {
        name: "rename-service-dialog",
        open: async () => {
          await this.cardMenu("custom");
          await this.click(By.xpath('//*[@role="menuitem"][normalize-space(.)="编辑"]'));
          await this.shown(xpathText("编辑服务名称"));
        },
        close: () => this.escape(),
      },
      ...RECORDS.map((r) => ({ name: `page-${r.type}`, open: () => this.servicePage(r.type) })),
      {
        name: "hosts-entry-dialog",
        open: async () => {
          await this.servicePage("host");
          await this.click(buttonText("添加 Host"));
          await this.shown(css('[role="dialog"]'));
        },
        close: () => this.escape(),
      },
      {
        name: "hosts-password-dialog",
        open: async () => {
          await this.click(buttonText("添加 Host"));
          await (await this.find(css('[role="dialog"] input[placeholder="例如: 127.0.0.1"]'))).sendKeys("127.0.0.1");
          await (await this.find(css('[role="dialog"] input[placeholder="例如: myapp.local"]'))).sendKeys("tour.local");
          await this.click(By.xpath('//*[@role="dialog"]//button[normalize-space(.)="保存"]'));
          await this.shown(xpathText("需要管理员权限"));
        },
        close: () => this.escape(2),
      },
      {
        name: "ssl-uninitialised",
        open: async () => {
          if (existsSync(caDir)) renameSync(caDir, `${caDir}.away`);
          await this.environment();
          await this.servicePage("ssl");
          await this.shown(buttonText("初始化 CA"));
        },
      },
      {
        name: "ssl-ca-init-dialog",
        open: async () => {
          await this.click(buttonText("初始化 CA"));
          await this.shown(css('[role="dialog"]'));
        },
        close: async () => {
          await this.escape();
          renameSync(`${caDir}.away`, caDir);
          await this.environment();
          await this.servicePage("ssl");
          await this.shown(buttonText("签发新证书"));
        },
      },
      {
        name: "ssl-ca-details",
        open: async () => {
          // A late status reply can redraw the page and fold the details again: press
          // until they stay open.
          for (let press = 1; ; press++) {
            await this.click(xpathText("CA 详细信息"));
            try {
              await this.driver.wait(until.elementLocated(xpathText("序列号:")), WAIT_MS);
              break;
            } catch (error) {
              if (press === 3) throw error;
            }
          }
          await this.shown(xpathText("序列号:"));
        },
        close: () => this.click(xpathText("CA 详细信息")),
      },
      {
        name: "ssl-certificate-open",
        open: async () => {
          await this.click(xpathText("tour.local"));
          await this.shown(css('[data-testid="certificate-file"]'));
        },
        close: () => this.click(xpathText("tour.local")),
      },
      {
        name: "ssl-issue-dialog",
        open: async () => {
          await this.click(buttonText("签发新证书"));
          await this.shown(css('[role="dialog"]'));
        },
        close: () => this.escape(),
      },
      {
        name: "ssl-delete-dialog",
        open: async () => {
          await this.click(css('button[aria-label="删除 tour.local"]'));
          await this.shown(xpathText("确认删除证书？"));
        },
        close: () => this.escape(),
      },
      {
        name: "other-environment",
        open: () => this.environment(OTHER),
      },
      ...OTHER_RECORDS.filter((r) => r.type !== "custom").map((r) => ({
        name: `page-${r.type}`,
        open: () => this.servicePage(r.type),
      })),
      {
        name: "activate-environment-dialog",
        open: async () => {
          await this.environment(OTHER);
          const card = css('[data-testid="service-card"][data-service-type="custom"] [role="button"]');
          await clickHoverAction(this.driver, () => this.find(card), css('button[title="active"]'));
          await this.shown(xpathText("需要激活环境"));
        },
        close: async () => {
          await this.escape();
          await this.environment();
        },
      },
    ];
  }

  assistantWidth() {
    return this.driver.executeScript(
      `const p = document.querySelector('[data-testid="assistant-panel"]'); return p ? Math.round(p.getBoundingClientRect().width) : 0;`,
    );
  }
}
