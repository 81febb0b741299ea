// JSON text for diagnostics: survives cycles and values that JSON cannot write.

/** An object met a second time in the same text is written as "[Circular]". */
export function toJsonText(value: unknown, indent?: number): string {
  try {
    const written = new WeakSet<object>();
    const text = JSON.stringify(
      value,
      (_key, item: unknown) => {
        if (item === null || typeof item !== "object") return item;
        if (written.has(item)) return "[Circular]";
        written.add(item);
        return item;
      },
      indent,
    );
    return text ?? String(text);
  } catch (error) {
    return `[Stringify Error: ${error instanceof Error ? error.message : String(error)}]`;
  }
}
