// Server-sent chat-completion chunks: lines assembled across network chunks, and the text each
// "data: " line carries.

/** Splits incoming text into complete lines; an unfinished last line waits for the next chunk. */
export class StreamLineAssembler {
  private rest = "";

  push(text: string): string[] {
    const lines = (this.rest + text).split("\n");
    this.rest = lines.pop() ?? "";
    return lines;
  }

  /** What is left when the stream ends without a final line feed. */
  finish(): string[] {
    const last = this.rest;
    this.rest = "";
    return last === "" ? [] : [last];
  }
}

export type StreamLine =
  | { kind: "skip" }
  | { kind: "content"; text: string }
  | { kind: "invalid"; error: unknown };

/** Blank lines, "data: [DONE]", other fields and chunks without text carry nothing. */
export function readStreamLine(rawLine: string): StreamLine {
  const line = rawLine.endsWith("\r") ? rawLine.slice(0, -1) : rawLine;
  const trimmed = line.trim();
  if (trimmed === "" || trimmed === "data: [DONE]" || !line.startsWith("data: ")) {
    return { kind: "skip" };
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(line.slice("data: ".length));
  } catch (error) {
    return { kind: "invalid", error };
  }
  const content = (parsed as { choices?: { delta?: { content?: unknown } }[] } | null)?.choices?.[0]
    ?.delta?.content;
  return typeof content === "string" ? { kind: "content", text: content } : { kind: "skip" };
}

/**
 * Reads a streamed body to its end, decoding UTF-8 across chunk boundaries, and calls `onText`
 * with the reply so far after each piece of text. Stops early, cancelling the body, when
 * `isInterrupted` says so after a chunk. Answers the whole reply.
 */
export async function readChatStream(
  body: ReadableStream<Uint8Array>,
  isInterrupted: () => boolean,
  onText: (reply: string) => void,
): Promise<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const lines = new StreamLineAssembler();
  let reply = "";
  const take = (line: string) => {
    const read = readStreamLine(line);
    if (read.kind === "invalid") {
      console.error("解析流式数据失败:", read.error, "原始数据:", line);
    } else if (read.kind === "content") {
      reply += read.text;
      onText(reply);
    }
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        lines.push(decoder.decode()).forEach(take);
        lines.finish().forEach(take);
        break;
      }
      if (isInterrupted()) {
        await reader.cancel();
        break;
      }
      lines.push(decoder.decode(value, { stream: true })).forEach(take);
    }
  } catch (error) {
    console.error("流式读取错误:", error);
    throw error;
  } finally {
    reader.releaseLock();
  }
  return reply;
}
