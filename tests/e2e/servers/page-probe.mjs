// What the server-page tests watch inside the page: every command as it leaves the bridge
// (with how many of the same command are outstanding), replies held back on request, the
// "mongodb-init-progress" events as they arrive, and each text the initialisation's progress
// line shows.

export const PROBE = `
  if (!window.__e2e) {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.quoma);
    const post = proto.postMessage;
    const probe = { calls: [], outstanding: {}, most: {}, delays: {}, events: [], shown: [] };
    window.__e2e = probe;
    proto.postMessage = function (message) {
      if (!message || message.kind !== "invoke") return post.call(this, message);
      const name = message.command;
      const call = { command: name, args: message.args ?? {}, at: Date.now(), end: null, ok: null };
      probe.calls.push(call);
      probe.outstanding[name] = (probe.outstanding[name] ?? 0) + 1;
      probe.most[name] = Math.max(probe.most[name] ?? 0, probe.outstanding[name]);
      const delay = probe.delays[name] ?? 0;
      const done = (ok) => {
        call.end = Date.now();
        call.ok = ok;
        probe.outstanding[name] -= 1;
      };
      const later = (value) => (delay ? new Promise((r) => setTimeout(() => r(value), delay)) : value);
      return post.call(this, message).then(later).then(
        (reply) => (done(reply?.ok === true), reply),
        (error) => {
          done(false);
          throw error;
        },
      );
    };
    window.__QUOMA__.listen("mongodb-init-progress", (payload) => probe.events.push({ ...payload, at: Date.now() }));
    new MutationObserver(() => {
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

// Replies to `command` reach the page `ms` later (0: at once again).
export const delayReplies = (driver, command, ms) =>
  driver.executeScript("window.__e2e.delays[arguments[0]] = arguments[1]; window.__e2e.most[arguments[0]] = window.__e2e.outstanding[arguments[0]] ?? 0;", command, ms);
