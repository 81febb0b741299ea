// Prints the brotli-compressed size of the built JS and CSS (budget: 190 KB for the whole app).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const BUDGET_KB = 190;
const dir = new URL("../dist/assets/", import.meta.url).pathname;

function walk(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

let raw = 0;
let compressed = 0;
for (const file of walk(dir).filter((f) => /\.(js|css)$/.test(f))) {
  const bytes = readFileSync(file);
  raw += bytes.length;
  compressed += brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
}
const kb = (n) => (n / 1024).toFixed(1);
console.log(
  `page assets (JS + CSS): ${kb(raw)} KB raw, ${kb(compressed)} KB brotli (budget ${BUDGET_KB} KB)`,
);
if (compressed > BUDGET_KB * 1024) console.warn("page assets exceed the brotli budget");
