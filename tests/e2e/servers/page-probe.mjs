// What the server-page tests watch inside the page: every command as it leaves the bridge, each
// call of a batch of polls included (with how many of the same command are outstanding),
// replies held back on request (a batch as long as its longest-held call), the
// "mongodb-init-progress" events as they arrive, each text the initialisation's progress
// line shows, every notification as it appears and every press with what it landed on.

import { HELD_ANSWERS, WAIT_MS } from "../harness.mjs";

export const PROBE = `
  if (!window.__e2e) {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.quoma);
    const post = proto.postMessage;
    const probe = { calls: [], outstanding: {}, most: {}, delays: {}, events: [], shown: [], toasts: [], presses: [] };
    window.__e2e = probe;
    ${HELD_ANSWERS}
    proto.postMessage = function (message) {
      const sent = message?.kind === "invoke" ? [message] : message?.kind === "batch" ? message.calls : null;
      if (!sent) return post.call(this, message);
      const calls = sent.map((m) => {
        const name = m.command;
        const call = { command: name, args: m.args ?? {}, at: Date.now(), end: null, ok: null };
        probe.calls.push(call);
        probe.outstanding[name] = (probe.outstanding[name] ?? 0) + 1;
        probe.most[name] = Math.max(probe.most[name] ?? 0, probe.outstanding[name]);
        return call;
      });
      const delay = Math.max(0, ...calls.map((c) => probe.delays[c.command] ?? 0));
      const done = (oks) =>
        calls.forEach((call, i) => {
          call.end = Date.now();
          call.ok = oks[i];
          probe.outstanding[call.command] -= 1;
        });
      const later = (value) => (delay ? new Promise((r) => setTimeout(() => r(value), delay)) : value);
      const oks = (reply) =>
        message.kind === "batch" && reply?.ok === true ? reply.value.map((a) => a?.ok === true) : calls.map(() => reply?.ok === true);
      return post.call(this, message).then(answered(message)).then(later).then(
        (reply) => (done(oks(reply)), reply),
        (error) => {
          done(calls.map(() => false));
          throw error;
        },
      );
    };
    window.__QUOMA__.listen("mongodb-init-progress", (payload) => probe.events.push({ ...payload, at: Date.now() }));
    const describe = (el) => {
      if (!el || !el.getAttribute) return String(el);
      const bits = [el.tagName.toLowerCase()];
      for (const name of ["title", "data-testid", "role", "aria-label"]) {
        const value = el.getAttribute(name);
        if (value) bits.push(name + "=" + value);
      }
      return bits.join(" ");
    };
    for (const type of ["pointerdown", "pointerup", "click"]) {
      document.addEventListener(
        type,
        (e) => {
          const el = e.target instanceof Element ? e.target : null;
          const button = el?.closest("button");
          probe.presses.push({
            type,
            at: Date.now(),
            x: Math.round(e.clientX),
            y: Math.round(e.clientY),
            target: describe(e.target),
            button: button ? button.title || button.textContent : null,
            card: el?.closest('[data-testid="service-card"]')?.dataset.serviceType ?? null,
          });
        },
        true,
      );
    }
    const seenToasts = new WeakSet();
    new MutationObserver(() => {
      for (const t of document.querySelectorAll("[data-sonner-toast]")) {
        if (seenToasts.has(t) || !t.textContent) continue;
        seenToasts.add(t);
        probe.toasts.push({ at: Date.now(), type: t.dataset.type, text: t.textContent });
      }
      const line = document.querySelector('[role="status"][aria-label="初始化进度"]');
      const text = line ? line.textContent : "";
      if (text && probe.shown[probe.shown.length - 1] !== text) probe.shown.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }
`;

export const probe = (driver) => driver.executeScript("return window.__e2e;");

// The calls of `command` made at or after `since` (ms since the epoch, the page's clock).
export async function callsOf(driver, command, since = 0) {
  return driver.executeScript(
    "return window.__e2e.calls.filter((c) => c.command === arguments[0] && c.at >= arguments[1]);",
    command,
    since,
  );
}

export const pageNow = (driver) => driver.executeScript("return Date.now();");

// Resolves once a timer the page sets now for `ms` has fired: the page's timers due before it
// (the polls' next ticks) have run by then, however late the page runs.
export const pageTimerFired = (driver, ms) =>
  driver.executeAsyncScript("setTimeout(arguments[arguments.length - 1], arguments[0]);", ms);

// Waits until every call made at or after `since` (the page's clock) has its reply.
export const answeredSince = (driver, since) =>
  driver.wait(
    () => driver.executeScript("return window.__e2e.calls.every((c) => c.at < arguments[0] || c.end !== null);", since),
    WAIT_MS,
    "the replies to the calls sent",
  );

// Replies to `command` reach the page `ms` later (0: at once again).
export const delayReplies = (driver, command, ms) =>
  driver.executeScript("window.__e2e.delays[arguments[0]] = arguments[1]; window.__e2e.most[arguments[0]] = window.__e2e.outstanding[arguments[0]] ?? 0;", command, ms);

// Command names of the polls, summed up in a report instead of listed.
const POLLED = /_service_status$|^get_.*_download_progress$|^check_.*_installed$|^list_mongodb_users$/;

// What the page saw since `since` (the page's clock): presses, notifications and calls, for the
// message of a failed wait.
export async function probeReport(driver, since) {
  const seen = await driver.executeScript(
    `const p = window.__e2e; if (!p) return null;
     const s = arguments[0];
     return { now: Date.now(), presses: p.presses.filter((e) => e.at >= s), toasts: p.toasts.filter((e) => e.at >= s),
              calls: p.calls.filter((c) => c.at >= s || c.end === null).map(({ command, at, end, ok }) => ({ command, at, end, ok })) };`,
    since,
  );
  if (!seen) return "no probe in the page";
  const at = (ms) => `+${ms - since}ms`;
  const polls = {};
  const others = [];
  for (const c of seen.calls) {
    const answer = c.end === null ? "unanswered" : `${c.ok ? "ok" : "failed"} in ${c.end - c.at}ms`;
    if (POLLED.test(c.command) && c.end !== null) polls[c.command] = (polls[c.command] ?? 0) + 1;
    else others.push(`${at(c.at)} ${c.command} ${answer}`);
  }
  return [
    `presses: ${seen.presses.map((e) => `${at(e.at)} ${e.type} (${e.x},${e.y}) ${e.target}${e.button ? ` in button "${e.button}"` : ""}${e.card ? ` in card ${e.card}` : ""}`).join("; ") || "none"}`,
    `notifications: ${seen.toasts.map((t) => `${at(t.at)} ${t.type} ${t.text}`).join("; ") || "none"}`,
    `calls: ${others.join("; ") || "none"}`,
    `answered polls: ${Object.entries(polls).map(([c, n]) => `${c}×${n}`).join(", ") || "none"}`,
  ].join("\n");
}
