// Wrappers that record each command call or user action in the diagnostics list.
import { addLog } from "@/stores/log-store";
import { maskSecrets } from "./mask";
import { toJsonText } from "./json-text";

interface ReplyLike {
  success?: unknown;
  message?: unknown;
  data?: unknown;
}

function asReply(value: unknown): ReplyLike {
  return value !== null && typeof value === "object" ? (value as ReplyLike) : {};
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function paramsOf(args: unknown[]): { args: unknown[] } | undefined {
  return args.length > 0 ? maskSecrets({ args }) : undefined;
}

function elapsed(start: number): number {
  return Math.round(Date.now() - start);
}

/**
 * Makes a page function from a command call. Unless silent, it records the call, its masked
 * parameters, its duration and its outcome; the reply is returned unchanged and a rejection is
 * passed on. Silent wrappers serve the commands that views poll.
 */
export function withCommandLog<A extends unknown[], R>(
  label: string,
  call: (...args: A) => Promise<R>,
  silent = false,
): (...args: A) => Promise<R> {
  if (silent) return call;
  return async (...args: A) => {
    const params = paramsOf(args);
    addLog("debug", params ? `[IPC] ${label} | 参数: ${toJsonText(params)}` : `[IPC] ${label}`);
    const start = Date.now();
    let reply: R;
    try {
      reply = await call(...args);
    } catch (error) {
      addLog("error", `[IPC] ✗ ${label} 异常: ${errorText(error)}`, {
        error: errorText(error),
        params,
      });
      throw error;
    }
    const ms = elapsed(start);
    const { success, message, data } = asReply(reply);
    if (success === true) {
      addLog("info", `[IPC] ✓ ${label} 成功 (${ms}ms)`, { result: data, params });
    } else {
      const text = typeof message === "string" && message !== "" ? message : "未知错误";
      addLog("error", `[IPC] ✗ ${label} 失败: ${text} (${ms}ms)`, { message: text, params });
    }
    return reply;
  };
}

/** The same for user actions that are not one command (opening a dialog, switching the theme). */
export function withActionLog<A extends unknown[], R>(
  label: string,
  action: (...args: A) => R | Promise<R>,
): (...args: A) => Promise<R> {
  return async (...args: A) => {
    const params = paramsOf(args);
    addLog("debug", `[Event] ${label}`);
    const start = Date.now();
    try {
      const result = await action(...args);
      addLog("info", `[Event] ✓ ${label} 完成 (${elapsed(start)}ms)`, { result, params });
      return result;
    } catch (error) {
      addLog("error", `[Event] ✗ ${label} 异常: ${errorText(error)}`, {
        error: errorText(error),
        params,
      });
      throw error;
    }
  };
}
