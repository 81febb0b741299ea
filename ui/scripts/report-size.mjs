// Prints (and enforces) the brotli-compressed size of the built JS and CSS (budget: 190 KB for the whole app),
// and the part of it that the first view loads (what index.html names), which must stay clear of React.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const BUDGET_KB = 190;
// The document draws its first view before React's file is compiled; a first file that pulled
// React in (~66 KB) would quietly take that away again.
const FIRST_VIEW_BUDGET_KB = 16;
const dir = new URL("../dist/assets/", import.meta.url).pathname;
const index = readFileSync(new URL("../dist/index.html", import.meta.url), "utf8");

function walk(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

let raw = 0;
let compressed = 0;
let firstView = 0;
for (const file of walk(dir).filter((f) => /\.(js|css)$/.test(f))) {
  const bytes = readFileSync(file);
  const size = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
  raw += bytes.length;
  compressed += size;
  if (index.includes(`assets/${basename(file)}`)) firstView += size;
}
const kb = (n) => (n / 1024).toFixed(1);
console.log(
  `page assets (JS + CSS): ${kb(raw)} KB raw, ${kb(compressed)} KB brotli (budget ${BUDGET_KB} KB); ` +
    `first view ${kb(firstView)} KB brotli`,
);
// A budget that only warns is crossed silently: the build fails instead.
if (compressed >= BUDGET_KB * 1024) {
  console.error(`page assets exceed the brotli budget of ${BUDGET_KB} KB`);
  process.exit(1);
}
if (firstView >= FIRST_VIEW_BUDGET_KB * 1024) {
  console.error(`the first view's files exceed ${FIRST_VIEW_BUDGET_KB} KB brotli: has React come into boot.ts's imports?`);
  process.exit(1);
}
