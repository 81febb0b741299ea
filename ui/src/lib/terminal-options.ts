// The terminal choice of the settings: what will really open on this machine. The stored
// values keep their meaning: "system", "terminal", "iterm2" and no value are the system's
// default terminal; any other value names one terminal, which opens when installed.
import type { SelectOption } from "@/components/ui/select";
import { ipcListTerminals } from "./commands/system";

export interface TerminalEntry {
  value: string;
  label: string;
  installed: boolean;
}

const SYSTEM_DEFAULT: SelectOption = { value: "system", label: "系统默认" };
const MEANS_SYSTEM = new Set(["system", "terminal", "iterm2"]);

/** The select's entries and the entry that stands for the stored value. */
export function terminalSelect(
  known: readonly TerminalEntry[],
  stored: string | null | undefined,
): { options: SelectOption[]; value: string } {
  const options = [SYSTEM_DEFAULT, ...known.filter((t) => t.installed).map(({ value, label }) => ({ value, label }))];
  if (stored === null || stored === undefined || MEANS_SYSTEM.has(stored)) {
    return { options, value: SYSTEM_DEFAULT.value };
  }
  if (!options.some((o) => o.value === stored)) {
    // Kept as stored, and said plainly what opens instead.
    const label = known.find((t) => t.value === stored)?.label ?? stored;
    options.push({ value: stored, label: `${label}（未安装，将打开系统默认终端）` });
  }
  return { options, value: stored };
}

/** The terminals the back end knows, or none when it cannot say. */
export async function loadTerminals(): Promise<TerminalEntry[]> {
  try {
    const reply = await ipcListTerminals();
    return reply.success ? (reply.data?.terminals ?? []) : [];
  } catch {
    return [];
  }
}
