import { describe, expect, it } from "vitest";
import { terminalSelect, type TerminalEntry } from "./terminal-options";

const KNOWN: TerminalEntry[] = [
  { value: "gnome-terminal", label: "GNOME Terminal", installed: false },
  { value: "konsole", label: "Konsole", installed: true },
  { value: "xterm", label: "XTerm", installed: true },
  { value: "warp", label: "Warp", installed: false },
];

describe("terminal choice", () => {
  it.each([
    [null, "system"],
    [undefined, "system"],
    ["system", "system"],
    // The stored macOS choices keep their meaning: the system's default terminal.
    ["terminal", "system"],
    ["iterm2", "system"],
    ["konsole", "konsole"],
  ])("stored %s is shown as %s", (stored, shown) => {
    const { options, value } = terminalSelect(KNOWN, stored);
    expect(value).toBe(shown);
    expect(options.map((o) => o.label)).toEqual(["系统默认", "Konsole", "XTerm"]);
  });

  it("offers no macOS application, only what is installed", () => {
    const labels = terminalSelect(KNOWN, "system").options.map((o) => o.label).join("|");
    for (const mac of ["iTerm2", "Terminal.app", "Warp", "GNOME Terminal"]) expect(labels).not.toContain(mac);
  });

  it("keeps a stored terminal that is no longer installed, saying what opens instead", () => {
    const { options, value } = terminalSelect(KNOWN, "warp");
    expect(value).toBe("warp");
    expect(options.at(-1)).toEqual({ value: "warp", label: "Warp（未安装，将打开系统默认终端）" });
  });

  it("without an answer from the back end only the system default is offered", () => {
    expect(terminalSelect([], undefined).options).toEqual([{ value: "system", label: "系统默认" }]);
  });
});
