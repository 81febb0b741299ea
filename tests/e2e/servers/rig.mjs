// The server rig for the window tests: the rig's archives (QUOMA_RIG_DIR) served from a
// loopback server, the sources file pointing every server type at it, installs through the
// developer harness, and what the tests read of the servers themselves (listeners, processes).

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createReadStream, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { createServer as createHttpServer } from "node:http";
import { dirname, join, normalize } from "node:path";
import { quomaBinary } from "../harness.mjs";

export const RIG = process.env.QUOMA_RIG_DIR ?? join(dirname(quomaBinary()), "rig");

export const VERSIONS = { mariadb: "10.11.6", postgresql: "15.6", mongodb: "8.2.1", nginx: "1.22.1" };

// Serves the rig folder's files read-only; returns the server and its port.
export async function serveRig() {
  const server = createHttpServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    const file = join(RIG, path);
    if (!file.startsWith(RIG + "/")) return res.writeHead(403).end();
    let size;
    try {
      const info = statSync(file);
      if (!info.isFile()) throw new Error("not a file");
      size = info.size;
    } catch {
      return res.writeHead(404).end();
    }
    res.writeHead(200, { "Content-Length": size });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, port: server.address().port };
}

const digestsOf = (file) =>
  Object.fromEntries(
    readFileSync(file, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => line.split(/\s+/))
      .map(([digest, name]) => [name, digest]),
  );

// Writes the sources file for every server type into `folder`; returns its path.
export function writeSources(folder, port) {
  const base = `http://127.0.0.1:${port}`;
  const mongo = JSON.parse(readFileSync(join(RIG, "mongodb", "digests.json"), "utf8"));
  const pick = (prefix) => Object.fromEntries(Object.entries(mongo).filter(([name]) => name.startsWith(prefix)));
  const services = {
    mariadb: { urls: [`${base}/mariadb/{archive}`], sha256: digestsOf(join(RIG, "mariadb", "SHA256SUMS")) },
    postgresql: {
      urls: [`${base}/postgresql/www/{archive}`],
      sha256List: `${base}/postgresql/www/{archive}.sha256`,
    },
    mongodb: {
      urls: [`${base}/mongodb/www/linux/{archive}`],
      sha256: pick("mongodb-"),
      shell: { urls: [`${base}/mongodb/www/compass/{archive}`], sha256: pick("mongosh-") },
    },
    // The vendor's source archive, checked against the built-in digest.
    nginx: { urls: [`${base}/nginx_source/www/download/{archive}`] },
  };
  const file = join(folder, "sources.json");
  writeFileSync(file, JSON.stringify({ services }));
  return file;
}

// Installs `version` of `type` through the developer harness, as the window's download would
// (Nginx is built from its source there).
export async function install(session, type, version) {
  const child = spawn(join(dirname(quomaBinary()), "quoma-invoke"), [`download_${type}`, JSON.stringify({ version })], {
    env: session.env(),
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const code = await new Promise((resolve) => child.on("close", resolve));
  assert.equal(code, 0, `download_${type} ${version}: ${err.slice(-2000)}`);
  assert.equal(JSON.parse(out).success, true, `download_${type} ${version}: ${out}`);
}

// Whether something accepts connections on 127.0.0.1:port.
export function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.setTimeout(2000);
    const done = (value) => {
      socket.destroy();
      resolve(value);
    };
    socket.once("connect", () => done(true));
    socket.once("error", () => done(false));
    socket.once("timeout", () => done(false));
  });
}

// The processes running a program installed under `servicesFolder`, as {pid, exe}. The
// sandbox's PID namespace holds only this test's processes.
export function serverProcesses(servicesFolder) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    let exe;
    try {
      exe = readlinkSync(`/proc/${pid}/exe`);
    } catch {
      continue;
    }
    // The stand-in mongod is a script: its interpreter is python3, its script the argument.
    let args = [];
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    } catch {
      // gone
    }
    if (exe.startsWith(servicesFolder + "/") || args.some((a) => a.startsWith(servicesFolder + "/"))) {
      const state = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "")[0];
      if (state !== "Z") found.push({ pid: Number(pid), exe, args: args.join(" ").trim() });
    }
  }
  return found;
}

