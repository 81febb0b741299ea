// Driven by bench/idle_cpu.sh: shows each page of the window in turn and reads how much
// processor time the application's processes used while nothing happened. Given a baseline
// build, both windows run side by side, each on its own display, and are measured over the
// same seconds: the figures move by half or double with the machine's load (each wake-up of
// a process costs more on a busy machine), so only a side-by-side run compares two builds.

import { readFileSync, readdirSync } from "node:fs";
import { By, Session, until, writeAppConfig } from "../tests/e2e/harness.mjs";
import { ENV, OTHER, OTHER_RECORDS, RECORDS } from "../tests/e2e/window/tour.mjs";

const SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
// Long enough for the work a page switch leaves behind (compiling, collecting) to end.
const SETTLE_MS = 10000;
const TARGET = 5; // per process
// All processes together: with the dashboard shown, and on a page that polls nothing.
const DASHBOARD_TARGET = 2;
const QUIET_TARGET = 0.5;
const ticks = 100; // USER_HZ on Linux

// The application's processes: ours by their private runtime folder; the driver is not one.
function processTimes(session) {
  const times = new Map();
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`XDG_RUNTIME_DIR=${session.runtime}`)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      if (comm.startsWith("WebKitWebDriver")) continue;
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      times.set(pid, { comm, cpu: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone, or not ours
    }
  }
  return times;
}

function cost(before, after) {
  return [...after].map(([pid, { comm, cpu }]) => ({
    comm,
    percent: ((cpu - (before.get(pid)?.cpu ?? cpu)) / ticks / SECONDS) * 100,
  }));
}

async function show(driver, page) {
  const click = async (locator) => (await driver.wait(until.elementLocated(locator), 15000)).click();
  if (page.env) {
    await click(By.css(`[data-environment-id="${page.env.id}"]`));
    await click(By.xpath('//*[@data-testid="service-list"]//button[normalize-space(.)="服务"]'));
  }
  if (page.type) await click(By.css(`[data-testid="service-card"][data-service-type="${page.type}"] [role="button"]`));
  if (page.welcome) await click(By.xpath('//*[@data-testid="environment-panel"]//*[@role="button"][.//span[text()="Quoma"]]'));
  await driver.wait(until.elementLocated(By.css(page.marker)), 15000);
}

const PAGES = [
  { name: "welcome", welcome: true, marker: '[data-testid="welcome-screen"]' },
  { name: "dashboard", env: ENV, marker: '[data-testid="system-dashboard"]' },
  ...RECORDS.map((r) => ({ name: `${r.type} page`, env: ENV, type: r.type, marker: '[data-testid="service-list"]' })),
  ...OTHER_RECORDS.filter((r) => r.type !== "custom").map((r) => ({
    name: `${r.type} page`, env: OTHER, type: r.type, marker: '[data-testid="service-list"]',
  })),
];

async function open(label, dir) {
  process.env.QUOMA_BINARY_DIR = dir;
  const session = new Session();
  await session.startDisplay();
  writeAppConfig(session.home, { lastUsedEnvironmentId: ENV.id });
  session.createEnvironment(ENV.id, ENV.name, RECORDS);
  session.createEnvironment(OTHER.id, OTHER.name, OTHER_RECORDS);
  const missing = await session.startPage();
  if (missing) throw new Error(`${label}: ${missing}`);
  await session.selectActivatedEnvironment(ENV.id);
  return { label, session, worst: { percent: 0 }, totals: new Map() };
}

const builds = [];
const verdict = (ok) => (ok ? "within" : "OVER");
// Read before `open` points the harness at the baseline's folder.
const thisBuild = process.env.QUOMA_BINARY_DIR;
try {
  if (process.env.BASELINE_DIR) builds.push(await open("baseline", process.env.BASELINE_DIR));
  builds.push(await open("this build", thisBuild));
  // IDLE_PAGES=welcome,dashboard measures only those pages.
  const only = process.env.IDLE_PAGES?.split(",");
  for (const page of PAGES.filter((p) => !only || only.includes(p.name))) {
    await Promise.all(builds.map((b) => show(b.session.driver, page)));
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const before = builds.map((b) => processTimes(b.session));
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    builds.forEach((b, i) => {
      const spent = cost(before[i], processTimes(b.session));
      for (const p of spent) if (p.percent > b.worst.percent) b.worst = { ...p, page: page.name };
      const total = spent.reduce((sum, p) => sum + p.percent, 0);
      b.totals.set(page.name, total);
      const line = spent.map((p) => `${p.comm} ${p.percent.toFixed(2)}%`).join(", ");
      console.log(`idle CPU, ${page.name}, ${b.label}: ${total.toFixed(2)}% in all (${line}) over ${SECONDS} s`);
    });
  }
  for (const b of builds) {
    const { worst, totals } = b;
    const dashboard = totals.get("dashboard");
    const quiet = totals.get("welcome");
    console.log(`idle CPU, ${b.label}: highest ${worst.percent.toFixed(1)}% of one core (${worst.comm}, ${worst.page}); target < ${TARGET}% per process: ${verdict(worst.percent < TARGET)}`);
    console.log(`idle CPU, ${b.label}, dashboard shown: ${dashboard.toFixed(2)}% of one core for all processes; target <= ${DASHBOARD_TARGET}%: ${verdict(dashboard <= DASHBOARD_TARGET)}`);
    console.log(`idle CPU, ${b.label}, page polling nothing (welcome): ${quiet.toFixed(2)}% of one core for all processes; target <= ${QUIET_TARGET}%: ${verdict(quiet <= QUIET_TARGET)}`);
  }
  if (builds.length === 2) {
    const [base, mine] = builds;
    const ratio = (name) => (mine.totals.get(name) / base.totals.get(name)).toFixed(2);
    console.log(`idle CPU, this build / baseline: dashboard ${ratio("dashboard")}, welcome ${ratio("welcome")}`);
  }
} finally {
  for (const b of builds) await b.session.stop();
}
