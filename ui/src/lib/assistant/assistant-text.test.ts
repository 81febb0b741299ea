// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { formatAssistantText } from "./mini-markdown";
import { readChatStream, readStreamLine, StreamLineAssembler } from "./stream-lines";
import { chatBaseUrl, mayCarryKey } from "./chat-request";

describe("mini-markdown formatter", () => {
  // A result that begins with a tag is not wrapped in a paragraph.
  it.each([
    {
      name: "fenced code is kept verbatim: no markup inside, line feeds kept, language dropped",
      text: "```bash\necho **not bold** `x` [a](https://b)\n\nline <b>\n```",
      html: '<pre class="md-pre"><code>echo **not bold** `x` [a](https://b)\n\nline &lt;b&gt;\n</code></pre>',
    },
    { name: "a script element is text", text: "<script>alert(1)</script>", html: "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>" },
    {
      name: "an http(s) link opens outside the page",
      text: "see [docs](https://example.com/a?x=1&y=2)",
      html: '<p>see <a href="https://example.com/a?x=1&amp;y=2" data-external="true" rel="noopener noreferrer">docs</a></p>',
    },
    { name: "a javascript: target stays text", text: "[x](javascript:alert(1))", html: "<p>[x](javascript:alert(1))</p>" },
    { name: "a relative target stays text", text: "[x](/etc/passwd)", html: "<p>[x](/etc/passwd)</p>" },
    {
      name: "quotes in a target cannot leave the attribute",
      text: '[x](https://a.b/"onmouseover="alert(1))',
      html: '<a href="https://a.b/&quot;onmouseover=&quot;alert(1" data-external="true" rel="noopener noreferrer">x</a>)',
    },
    { name: "bold, italic and inline code", text: "**b** *i* `<i>`", html: '<strong>b</strong> <em>i</em> <code class="md-code">&lt;i&gt;</code>' },
    { name: "headings", text: "# A\n## B\n### C", html: "<h1>A</h1><h2>B</h2><h3>C</h3>" },
    { name: "lists", text: "1. one\n- two\n* three", html: '<li class="md-ol">one</li><li class="md-ul">two</li><li class="md-ul">three</li>' },
    { name: "quote and rule", text: "> said\n---", html: "<blockquote>said</blockquote><hr>" },
    { name: "paragraphs and line breaks", text: "a\nb\n\nc", html: "<p>a<br>b</p><p>c</p>" },
    { name: "empty text", text: "", html: "" },
  ])("$name", ({ text, html }) => {
    expect(formatAssistantText(text)).toBe(html);
  });

  it("no element of the answer survives in the page", () => {
    const host = document.createElement("div");
    host.innerHTML = formatAssistantText(
      '<script>window.ran=1</script><img src=x onerror="window.ran=1"> [a](javascript:void(0))',
    );
    expect(host.querySelector("script, img, [onerror]")).toBeNull();
    expect(host.querySelector("a")).toBeNull();
    expect(host.textContent).toContain("<script>window.ran=1</script>");
  });
});

describe("streamed-line assembler", () => {
  const data = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n`;

  it.each([
    { name: "whole lines in one chunk", chunks: [data("你好") + data("，世界")] },
    { name: "a line cut in the middle", chunks: [data("你好").slice(0, 12), data("你好").slice(12) + data("，世界")] },
    { name: "one character per chunk", chunks: [...(data("你好") + data("，世界"))] },
    { name: "the line feed alone in the next chunk", chunks: [data("你好").slice(0, -1), "\n" + data("，世界")] },
  ])("$name", ({ chunks }) => {
    const lines = new StreamLineAssembler();
    let reply = "";
    for (const chunk of chunks) {
      for (const line of lines.push(chunk)) {
        const read = readStreamLine(line);
        if (read.kind === "content") reply += read.text;
      }
    }
    expect(reply).toBe("你好，世界");
  });

  it.each([
    ["", "skip"],
    ["data: [DONE]", "skip"],
    ["  data: [DONE]  ", "skip"],
    [": keep-alive", "skip"],
    ["event: message", "skip"],
    ['data: {"choices":[{"delta":{}}]}', "skip"],
    ['data: {"choices":[{"delta":{"content":"x"}}]}\r', "content"],
    ["data: {broken", "invalid"],
  ])("line %j is %s", (line, kind) => {
    expect(readStreamLine(line).kind).toBe(kind);
  });

  it("decodes a character split between two byte chunks and skips lines that do not parse", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bytes = new TextEncoder().encode(`data: {bad\n${data("中文")}data: [DONE]\n\n`);
    const cut = bytes.indexOf(0xe4) + 1; // inside the first byte sequence of 中
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes.slice(0, cut));
        c.enqueue(bytes.slice(cut));
        c.close();
      },
    });
    const seen: string[] = [];
    expect(await readChatStream(body, () => false, (t) => seen.push(t))).toBe("中文");
    expect(seen).toEqual(["中文"]);
    expect(console.error).toHaveBeenCalledWith("解析流式数据失败:", expect.anything(), "原始数据:", "data: {bad");
  });
});

describe("where the access key may go", () => {
  it.each([
    ["https://api.openai.com/v1", true],
    ["http://127.0.0.1:8080/v1", true],
    ["http://localhost:1234", true],
    ["http://[::1]:9/v1", true],
    ["http://api.example.com/v1", false],
    ["http://127.0.0.1.evil.com/v1", false],
    ["ftp://x/v1", false],
    ["not a url", false],
  ])("%s → %s", (address, allowed) => {
    expect(mayCarryKey(address)).toBe(allowed);
  });

  it.each([
    [{ provider: "deepseek" as const, baseUrl: "" }, "https://api.deepseek.com/v1"],
    [{ provider: "openai" as const }, "https://api.openai.com/v1"],
    [{ provider: "deepseek" as const, baseUrl: "https://my/v1" }, "https://my/v1"],
  ])("base address of %j", (ai, url) => {
    expect(chatBaseUrl(ai)).toBe(url);
  });
});
