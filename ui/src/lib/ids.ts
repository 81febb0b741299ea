function randomUuid(): string | undefined {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : undefined;
}

function randomBase36(): string {
  return Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
}

/** A random UUID followed by "env". */
export function newEnvironmentId(): string {
  return `${randomUuid() ?? randomBase36()}env`;
}

/** The first UUID group, the last six digits of the millisecond clock and "serv". */
export function newServiceDataId(now = Date.now()): string {
  const uuid = randomUuid();
  const group = uuid ? (uuid.split("-")[0] ?? uuid) : randomBase36().slice(0, 8);
  return `${group}${String(now).slice(-6)}serv`;
}
