// Console output of the page. Every value is masked first: replies may carry passwords.
import { maskSecrets } from "./mask";

type Method = "debug" | "info" | "warn" | "error" | "log";

function write(method: Method, args: unknown[]): void {
  console[method](...args.map((arg) => maskSecrets(arg)));
}

export const pageConsole = {
  log: (...args: unknown[]) => write("log", args),
  debug: (...args: unknown[]) => write("debug", args),
  info: (...args: unknown[]) => write("info", args),
  warn: (...args: unknown[]) => write("warn", args),
  error: (...args: unknown[]) => write("error", args),
};

/** Wraps a page's command calls so that each writes its reply to the console under `heading(name)`. */
export function replyLogger(heading: (name: string) => string) {
  return <A extends unknown[], R>(name: string, call: (...args: A) => Promise<R>) =>
    async (...args: A): Promise<R> => {
      const reply = await call(...args);
      pageConsole.log(heading(name), reply);
      return reply;
    };
}
