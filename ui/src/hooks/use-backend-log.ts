import { useEffect } from "react";
import { listenEvent, type BackendLogRecord } from "@/lib/bridge";

const ANSI_ESCAPES = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI_ESCAPES, "");
}

const METHODS = ["debug", "debug", "debug", "info", "warn", "error"] as const;

/** Writes one back-end record to the console at its level; it does not enter the diagnostics list. */
export function writeBackendLog(record: BackendLogRecord): void {
  const level = Math.min(Math.max(Math.trunc(record.level) || 3, 1), 5);
  const message = stripAnsi(String(record.message ?? ""));
  console[METHODS[level] ?? "info"](message);
}

/** Follows the back end's log records while the page lives. */
export function useBackendLog(): void {
  useEffect(() => listenEvent("log://log", writeBackendLog), []);
}
