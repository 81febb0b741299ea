// The diagnostics list: the page's own records of command calls and user actions.
import { create } from "zustand";
import { maskSecrets } from "@/lib/mask";

export type LogLevel = "error" | "warn" | "info" | "debug";

export interface LogEntry {
  id: string;
  time: number;
  level: LogLevel;
  message: string;
  meta?: unknown;
}

export const MAX_LOG_ENTRIES = 10_000;

interface LogState {
  logEntries: LogEntry[];
  autoScroll: boolean;
  setAutoScroll: (autoScroll: boolean) => void;
  clearLogs: () => void;
}

export const useLogStore = create<LogState>()((set) => ({
  logEntries: [],
  autoScroll: true,
  setAutoScroll: (autoScroll) => set({ autoScroll }),
  clearLogs: () => set({ logEntries: [] }),
}));

function newLogId(now: number): string {
  return `${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

const CONSOLE_METHOD: Record<LogLevel, "error" | "warn" | "info" | "debug"> = {
  error: "error",
  warn: "warn",
  info: "info",
  debug: "debug",
};

/** Appends one record (the newest 10,000 are kept) and echoes level and message to the console. */
export function addLog(level: LogLevel, message: string, meta?: unknown): LogEntry {
  const time = Date.now();
  const entry: LogEntry = { id: newLogId(time), time, level, message };
  if (meta !== undefined) entry.meta = maskSecrets(meta);
  useLogStore.setState((state) => {
    const kept =
      state.logEntries.length >= MAX_LOG_ENTRIES
        ? state.logEntries.slice(state.logEntries.length - MAX_LOG_ENTRIES + 1)
        : state.logEntries;
    return { logEntries: [...kept, entry] };
  });
  console[CONSOLE_METHOD[level]](`[${level.toUpperCase()}] ${message}`);
  return entry;
}

export const logInfo = (message: string, meta?: unknown) => addLog("info", message, meta);
export const logWarn = (message: string, meta?: unknown) => addLog("warn", message, meta);
export const logError = (message: string, meta?: unknown) => addLog("error", message, meta);
export const logDebug = (message: string, meta?: unknown) => addLog("debug", message, meta);
