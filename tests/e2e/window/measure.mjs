// What the page measures in itself (run through executeScript): the faults of a layout that
// does not fit its window. Each problem is one line naming the element.

export const MEASURE_LAYOUT = String.raw`
const problems = [];
const vw = window.innerWidth, vh = window.innerHeight;
const name = (el) => {
  const holder = el.closest("[data-testid]");
  const label = el.getAttribute("aria-label") || el.getAttribute("title") || "";
  const text = (el.textContent || "").replace(/\s+/g, " ").trim().slice(0, 40);
  return el.tagName.toLowerCase() + (label ? "[" + label + "]" : "") + ' "' + text + '"' + (holder ? " in " + holder.dataset.testid : "");
};
const shown = (el) => {
  if (el.closest("[aria-hidden=true], .sr-only")) return false;
  const s = getComputedStyle(el);
  if (s.visibility === "hidden" || s.display === "none") return false;
  for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) === 0) return false;
  const r = el.getBoundingClientRect();
  return r.width > 1 && r.height > 1;
};
const clipper = (el) => {
  for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.overflowX !== "visible" || s.overflowY !== "visible") return e;
  }
  return null;
};
const scrolls = (e) => /auto|scroll/.test(getComputedStyle(e).overflowY + getComputedStyle(e).overflowX);
const hasOwnText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "");
const TOL = 1.5;
if (document.documentElement.scrollWidth > vw + TOL) problems.push("the page is wider than the window");
for (const el of document.body.querySelectorAll("*")) {
  // Decorations the pointer passes through (the card's faded logo) may be cut on purpose.
  if (!shown(el) || getComputedStyle(el).pointerEvents === "none") continue;
  const r = el.getBoundingClientRect();
  const own = hasOwnText(el) || /^(BUTTON|INPUT|SELECT|TEXTAREA|svg)$/.test(el.tagName);
  if (!own) continue;
  // Outside the window, where no scrolling brings it back.
  const holder = clipper(el);
  let outer = holder;
  while (outer && !scrolls(outer)) outer = clipper(outer);
  if (!outer && (r.left < -TOL || r.top < -TOL || r.right > vw + TOL || r.bottom > vh + TOL)) {
    problems.push("outside the window: " + name(el));
    continue;
  }
  // Cut off by a box that does not scroll.
  if (holder && !scrolls(holder)) {
    const h = holder.getBoundingClientRect();
    if (r.left < h.left - TOL || r.right > h.right + TOL || r.top < h.top - TOL || r.bottom > h.bottom + TOL) {
      if (getComputedStyle(el).textOverflow !== "ellipsis") problems.push("cut off: " + name(el));
    }
  }
}
// Shortened text must still show a few characters (a name squeezed to one letter, or to none).
for (const el of document.body.querySelectorAll("*")) {
  const s = getComputedStyle(el);
  if (s.textOverflow !== "ellipsis" || !hasOwnText(el) || s.display === "none" || s.visibility === "hidden") continue;
  if (el.closest("[aria-hidden=true], .sr-only") || el.getClientRects().length === 0) continue;
  if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth < Math.min(el.scrollWidth, 3 * parseFloat(s.fontSize))) {
    problems.push("shortened to nearly nothing: " + name(el) + " (" + el.clientWidth + "px)");
  }
}
// Short labels on one line: a word or two must not wrap.
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const text = n.textContent.trim();
  const el = n.parentElement;
  if (text.length < 2 || text.length > 12 || !el || !shown(el)) continue;
  if (getComputedStyle(el).whiteSpace.startsWith("pre")) continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
  if (tops.size > 1) problems.push("wraps over " + tops.size + " lines: " + name(el));
}
// No tooltip of the page over an open dialog or menu it does not belong to.
const overlays = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="menu"]')].filter(shown);
for (const tip of document.querySelectorAll('[role="tooltip"]')) {
  if (!shown(tip) || overlays.some((o) => o.contains(tip))) continue;
  const t = tip.getBoundingClientRect();
  for (const o of overlays) {
    const b = o.getBoundingClientRect();
    if (t.left < b.right && t.right > b.left && t.top < b.bottom && t.bottom > b.top) problems.push("tooltip over an open " + o.getAttribute("role") + ": " + name(tip));
  }
}
return [...new Set(problems)];
`;

// Every character the page shows: texts, placeholders, titles (shown as tooltips) and the
// entries of drop-down lists.
export const SHOWN_CHARACTERS = String.raw`
let text = document.body.innerText;
for (const el of document.querySelectorAll("[placeholder], [title]")) text += (el.getAttribute("placeholder") || "") + (el.getAttribute("title") || "");
for (const o of document.querySelectorAll("option")) text += o.textContent;
return [...new Set([...text])].join("");
`;
