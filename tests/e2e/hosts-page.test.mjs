// The hosts page against the real sudo. The window never sees the machine's hosts file: the
// whole run happens in a private mount namespace in which /etc/hosts is a bind mount of a
// temporary file (hosts-page.inner.mjs); the machine's own file is checked unchanged.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const digest = () => createHash("sha256").update(readFileSync("/etc/hosts")).digest("hex");

function unavailable() {
  if (process.getuid?.() !== 0) return "needs root";
  if (spawnSync("sh", ["-c", "command -v sudo"]).status !== 0) return "needs sudo";
  if (spawnSync("unshare", ["--mount", "true"]).status !== 0) return "needs mount namespaces";
  return "";
}

test("the hosts page adds, toggles and deletes an entry through sudo, asking for the password once", async (t) => {
  const why = unavailable();
  if (why) return t.skip(why);
  const work = mkdtempSync(join(tmpdir(), "quoma-hosts-page-"));
  const hosts = join(work, "hosts");
  writeFileSync(hosts, "127.0.0.1\tlocalhost\n", { mode: 0o644 });
  const before = digest();
  try {
    // sudo's time stamps go to a tmpfs of the namespace as well.
    const script =
      'mount --bind "$1" /etc/hosts || exit 1; ' +
      "if [ -d /run/sudo ]; then mount -t tmpfs tmpfs /run/sudo || exit 1; fi; " +
      'exec node "$2"';
    const child = spawn(
      "unshare",
      ["--mount", "--propagation", "private", "sh", "-c", script, "sh", hosts, join(here, "hosts-page.inner.mjs")],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const code = await new Promise((resolve) => child.on("close", resolve));
    assert.equal(code, 0, output);
    if (output.includes("SKIP:")) return t.skip(output.trim());
    assert.match(output, /hosts page with real sudo: all checks passed/);
    // What the page wrote went to the temporary file, with the block left empty at the end.
    const written = readFileSync(hosts, "utf8");
    assert.ok(written.startsWith("127.0.0.1\tlocalhost\n# BEGIN Quoma Managed Hosts Block\n"), written);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  assert.equal(digest(), before, "the machine's hosts file changed");
});
