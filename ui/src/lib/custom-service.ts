// The custom service page's lists: what the rows become when saved, and the rule that the
// back end applies to every exported name, value and path.

export interface EnvVarRow {
  key: string;
  value: string;
}

/** The stored `paths`, or an empty list when it is not a list of texts. */
export function storedPaths(metadata: Record<string, unknown> | undefined): string[] {
  const paths = metadata?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

/** The stored `envVars`, or an empty object; values are turned into text. */
export function storedEnvVars(metadata: Record<string, unknown> | undefined): Record<string, string> {
  const vars = metadata?.envVars;
  if (vars === null || typeof vars !== "object" || Array.isArray(vars)) return {};
  return Object.fromEntries(Object.entries(vars).map(([k, v]) => [k, String(v)]));
}

/** Rows that are blank after trimming are dropped; the others are kept as typed. */
export function normalizePaths(rows: string[]): string[] {
  return rows.filter((row) => row.trim() !== "");
}

/**
 * Rows with a blank key or value are dropped; keys and values are trimmed; a later row
 * replaces an earlier one of the same key.
 */
export function normalizeEnvVars(rows: EnvVarRow[]): Record<string, string> {
  const vars: Record<string, string> = {};
  for (const row of rows) {
    const key = row.key.trim();
    const value = row.value.trim();
    if (key === "" || value === "") continue;
    vars[key] = value;
  }
  return vars;
}

const SHELL_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const LINE_BREAK = /[\r\n\0]/;

export const isShellName = (name: string) => SHELL_NAME.test(name);
export const holdsLineBreak = (text: string) => LINE_BREAK.test(text);

/** The first reason the back end would refuse these paths, or nothing. */
export function pathsProblem(paths: string[]): string | undefined {
  const bad = paths.find(holdsLineBreak);
  return bad === undefined ? undefined : `路径不能包含回车、换行或空字符: ${JSON.stringify(bad)}`;
}

/** The first reason the back end would refuse these variables, or nothing. */
export function envVarsProblem(vars: Record<string, string>): string | undefined {
  for (const [name, value] of Object.entries(vars)) {
    if (!isShellName(name)) return `无效的环境变量名: ${JSON.stringify(name)}`;
    if (holdsLineBreak(value)) return `环境变量 ${name} 的值不能包含回车、换行或空字符`;
  }
  return undefined;
}
