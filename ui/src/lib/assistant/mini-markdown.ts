// The small markdown subset that assistant answers are shown with. The text is escaped first,
// so no markup of the answer itself ever takes effect; only the tags made here are HTML.

const ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c] ?? c);
}

function unescapeHtml(text: string): string {
  return text
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&");
}

/** An absolute http or https address. */
export function isWebAddress(target: string): boolean {
  if (!/^https?:\/\//i.test(target)) return false;
  try {
    const url = new URL(target);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

function formatLine(line: string): string {
  const heading = /^(#{1,3}) (.*)$/.exec(line);
  if (heading) {
    const level = heading[1]!.length;
    return `<h${level}>${heading[2]}</h${level}>`;
  }
  const numbered = /^\d+\.\s+(.*)$/.exec(line);
  if (numbered) return `<li class="md-ol">${numbered[1]}</li>`;
  const bullet = /^[-*]\s+(.*)$/.exec(line);
  if (bullet) return `<li class="md-ul">${bullet[1]}</li>`;
  if (line.startsWith("&gt;")) return `<blockquote>${line.slice(4).trimStart()}</blockquote>`;
  if (line === "---") return "<hr>";
  return line;
}

const BLOCK_END = /(<\/(?:h[1-3]|li|blockquote|pre)>|<hr>)(?:<br>)+/g;

/** HTML for an assistant answer. */
export function formatAssistantText(text: string): string {
  // Code is set aside so that no later rule touches it; NUL marks the places.
  const kept: string[] = [];
  const keep = (html: string) => `\0${kept.push(html) - 1}\0`;

  let out = escapeHtml(text.replace(/\0/g, ""));
  out = out.replace(/```[\w+#.-]*\n([\s\S]*?)```/g, (_m, code: string) =>
    keep(`<pre class="md-pre"><code>${code}</code></pre>`),
  );
  out = out.replace(/`([^`\n]+)`/g, (_m, code: string) => keep(`<code class="md-code">${code}</code>`));
  out = out.replace(/\*\*([^*\n]+?)\*\*/g, "<strong>$1</strong>");
  out = out.replace(/\*(?!\s)([^*\n]+?)\*/g, "<em>$1</em>");
  out = out.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (whole, label: string, target: string) =>
    isWebAddress(unescapeHtml(target))
      ? `<a href="${target}" data-external="true" rel="noopener noreferrer">${label}</a>`
      : whole,
  );
  out = out.split("\n").map(formatLine).join("\n");
  out = out.replace(/\n\n/g, "</p><p>").replace(/\n/g, "<br>");
  out = out.replace(BLOCK_END, "$1");
  out = out.replace(/\0(\d+)\0/g, (_m, index: string) => kept[Number(index)] ?? "");
  if (out !== "" && !out.startsWith("<")) out = `<p>${out}</p>`;
  return out;
}
