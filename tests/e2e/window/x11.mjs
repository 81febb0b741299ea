// The X server's view of the window, for what the page cannot see: popups of the web view
// (context menus, the lists of drop-downs), where the window lies, and real pointer clicks.

import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { WAIT_MS, mainWindowIds, waitFor } from "../harness.mjs";

export class Screen {
  constructor(session) {
    this.session = session;
  }

  run(cmd, args) {
    return spawnSync(cmd, args, { env: this.session.env(), encoding: "utf8", timeout: WAIT_MS });
  }

  mainWindows() {
    return mainWindowIds(this.session.env());
  }

  mainWindow() {
    return String(this.mainWindows()[0]);
  }

  geometry(id = this.mainWindow()) {
    const out = this.run("xdotool", ["getwindowgeometry", "--shell", id]).stdout.trim();
    return Object.fromEntries(out.split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
  }

  // Windows on screen other than the main window: {id, width, height, x, y}.
  popups() {
    const mains = this.mainWindows();
    const tree = this.run("xwininfo", ["-root", "-children"]).stdout;
    const out = [];
    for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s/gm)) {
      const [, id, w, h, x, y] = m;
      if (mains.includes(parseInt(id, 16)) || Number(w) < 20 || Number(h) < 20) continue;
      if (!/Map State: IsViewable/.test(this.run("xwininfo", ["-id", id]).stdout)) continue;
      out.push({ id, width: Number(w), height: Number(h), x: Number(x), y: Number(y) });
    }
    return out;
  }

  // Clicks with `button` (1 left, 3 right) at the centre of a page element.
  async clickElement(driver, element, button) {
    const r = await driver.executeScript(
      "const r = arguments[0].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };",
      element,
    );
    const g = this.geometry();
    this.run("xdotool", ["mousemove", String(Math.round(g.X + r.x)), String(Math.round(g.Y + r.y)), "click", String(button)]);
  }

  // The popup that appears within `ms`, or none.
  async popupWithin(ms) {
    try {
      return await waitFor(() => this.popups()[0], ms, "a popup");
    } catch {
      return undefined;
    }
  }

  key(name) {
    this.run("xdotool", ["key", name]);
  }

  // Mean brightness (0 dark .. 1 light) of a rectangle of the screen.
  brightness({ x, y, width, height }) {
    const file = join(this.session.root, "brightness.png");
    const shot = this.run("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", file]);
    if (shot.status !== 0) throw new Error(`import failed: ${shot.stderr}`);
    const out = this.run("convert", [file, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"]);
    const value = Number.parseFloat(out.stdout);
    if (Number.isNaN(value)) throw new Error(`no brightness: ${out.stderr}`);
    return value;
  }
}
