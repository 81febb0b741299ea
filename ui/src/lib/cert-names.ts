// Names of certificates as openssl prints them on one line: 'C = CN, O = "A, B", CN = \E6\B5\8B'.
// Bytes above 0x7F come as \XX escapes of their UTF-8 encoding; special characters are
// escaped with a backslash or the value is quoted.

const HEX_PAIR = /^[0-9A-Fa-f]{2}$/;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** Splits at unquoted, unescaped separators; each part's escapes decoded when `decode`. */
function scan(text: string, separators: string, decode: boolean): string[] {
  const parts: string[] = [];
  let bytes: number[] = [];
  let quoted = false;
  const push = (s: string) => bytes.push(...encoder.encode(s));
  const end = () => {
    parts.push(decoder.decode(new Uint8Array(bytes)));
    bytes = [];
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i] ?? "";
    if (c === "\\" && i + 1 < text.length) {
      const pair = text.slice(i + 1, i + 3);
      if (HEX_PAIR.test(pair)) {
        bytes.push(parseInt(pair, 16));
        i += 2;
      } else {
        if (!decode) push(c);
        push(text[i + 1] ?? "");
        i += 1;
      }
    } else if (c === '"') {
      quoted = !quoted;
      if (!decode) push(c);
    } else if (!quoted && separators.includes(c)) {
      end();
    } else {
      push(c);
    }
  }
  end();
  return parts;
}

/** The name with its byte escapes turned back into the characters they encode. */
export function readableName(text: string): string {
  return scan(text, "", false)[0] ?? "";
}

/** The common name (the last CN field) of a one-line name; the whole name when it has none. */
export function commonNameOf(subject: string): string {
  let common: string | undefined;
  for (const field of scan(subject, ",+", true)) {
    const eq = field.indexOf("=");
    if (eq > 0 && field.slice(0, eq).trim() === "CN") common = field.slice(eq + 1).trim();
  }
  return common ?? readableName(subject);
}
