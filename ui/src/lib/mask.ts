// Secrets never reach a diagnostics record, a state dump or the console.

export const SECRET_MASK = "******";

/** Argument and reply keys that hold a password or the assistant's access key. */
const SECRET_KEYS = new Set(["password", "rootPassword", "adminPassword", "apiKey"]);

export function isSecretKey(key: string): boolean {
  return SECRET_KEYS.has(key) || key.endsWith("_PASSWORD");
}

/**
 * Returns a copy of `value` in which every secret, at any depth, is replaced by the mask.
 * The input is never changed; shared and circular references are copied once.
 */
export function maskSecrets<T>(value: T): T {
  return maskValue(value, new Map()) as T;
}

function maskValue(value: unknown, seen: Map<object, unknown>): unknown {
  if (value === null || typeof value !== "object") return value;
  if (value instanceof Error) return value;
  const known = seen.get(value);
  if (known !== undefined) return known;
  if (Array.isArray(value)) {
    const copy: unknown[] = [];
    seen.set(value, copy);
    for (const item of value) copy.push(maskValue(item, seen));
    return copy;
  }
  if (!isPlainObject(value)) return value;
  const copy: Record<string, unknown> = {};
  seen.set(value, copy);
  for (const [key, item] of Object.entries(value)) {
    copy[key] = isSecretKey(key) && item !== null && item !== undefined && item !== ""
      ? SECRET_MASK
      : maskValue(item, seen);
  }
  return copy;
}

function isPlainObject(value: object): value is Record<string, unknown> {
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}
