// What the page may do: its files, its address, the links it may open, its bridge.

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "platform/linux/gtk_shell.hpp"

namespace quoma {

// Sent as a header by serve_file and written into a double-quoted attribute by first_document, so
// the text must not contain a double quote.
const std::string& content_security_policy() {
  // The assistant panel talks to a chat service at an address the user chooses, so
  // connections may go out over http and https; everything else stays on our origin.
  static const std::string csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' https: http:; "
      "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
  return csp;
}

std::optional<std::string> first_document(
    std::string html, const std::function<std::optional<std::string>(const std::string&)>& stylesheet) {
  constexpr std::string_view kHead = "<head>";
  // An exact, case-sensitive match: a head tag with attributes is not found and gives none.
  auto head = html.find(kHead);
  if (head == std::string::npos) return std::nullopt;
  // A policy in a meta element governs only what comes after it, so it goes right behind the
  // opening tag, ahead of the styles and scripts.
  html.insert(head + kHead.size(),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy() + "\">");
  constexpr std::string_view kLink = "<link rel=\"stylesheet\" href=\"./";
  // Each pass handles one link and leaves `at` behind it. For href="./assets/x.css" the pattern
  // ends after "./", the name is "assets/x.css" and the callback is asked for "/assets/x.css".
  for (size_t at = html.find(kLink); at != std::string::npos; at = html.find(kLink, at)) {
    size_t name = at + kLink.size();
    size_t quote = html.find('"', name);
    size_t end = quote == std::string::npos ? quote : html.find('>', quote);
    // Without a closing quote or a later ">" there is no complete tag left to replace, and the
    // rest of the text stays as it is.
    if (end == std::string::npos) break;
    auto sheet = stylesheet("/" + html.substr(name, quote - name));
    if (!sheet || sheet->find("</") != std::string::npos) {
      // Moves past the link that stays; otherwise the next search would find the same one forever.
      at = end;
      continue;
    }
    std::string element = "<style>" + *sheet + "</style>";
    // The length counts the closing ">" too: a tag from 100 to 149 gives 50 characters to replace.
    html.replace(at, end + 1 - at, element);
    // Skips the inlined sheet, so nothing inside it is taken for another link.
    at += element.size();
  }
  return html;
}

// Callers must check an address here before open_url_detached, which passes it to xdg-open as an
// argument: requiring a known scheme at the start also keeps out text that begins with a dash and
// would be read as an option.
bool is_openable_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(kOpenableSchemes.begin(), kOpenableSchemes.end(), scheme) == kOpenableSchemes.end()) return false;
  if (scheme == "http" || scheme == "https") {
    // An address, not "http:foo": xdg-open would treat the rest as a file name.
    if (url.substr(colon + 1, 2) != "//" || url.size() <= colon + 3) return false;
  }
  // Refuses control characters such as newline and tab anywhere in the address. As unsigned char,
  // UTF-8 bytes from 0x80 up are not mistaken for values below 0x20.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<std::string> asset_key_for_uri(std::string_view uri) {
  constexpr std::string_view prefix = "quoma://app/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  // Steps back one character to keep the prefix's last slash, since keys begin with "/": the
  // prefix has 12 characters and the path starts at 11.
  std::string_view path = uri.substr(prefix.size() - 1);
  // Cut before unescaping, so an escaped "%3F" stays part of the file name instead of starting a
  // query. With neither mark present the whole path is kept.
  path = path.substr(0, path.find_first_of("?#"));
  // Gives null for a malformed escape or an escaped null character, and such an address has no
  // key.
  char* unescaped = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  if (unescaped == nullptr) return std::nullopt;
  std::string key = unescaped;
  g_free(unescaped);
  if (key == "/") key = "/index.html";
  return key;
}

// The order at the end matters: "ready" is posted only after window.__QUOMA__ is defined, because
// the shell answers it by flushing its waiting events through __dispatch. An event without a
// listener waits in the page, up to 1000 per name with the oldest dropped, and goes to the first
// handler that listens. That happens in a microtask, so listen has returned its unsubscribe
// function before the handler runs.
const std::string& bridge_script() {
  // invokeMany stores its resolver under `seq` before posting, so a "bridge-answer" event always
  // finds it. A reply with held: true leaves the resolver waiting for that event; another reply or
  // a failure removes it. Without a valid id the batch goes out as a plain call.
  static const std::string script = R"js((() => {
  "use strict";
  if (window.__QUOMA__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.quoma) return;
  const channel = window.webkit.messageHandlers.quoma;
  const unwrap = (reply) => {
    if (reply && reply.ok === true) return reply.value;
    throw (reply && typeof reply.error === "string") ? reply.error : "bridge: no reply";
  };
  const call = async (message) => unwrap(await channel.postMessage(message));
  // This page load's held batches, by number; the token tells their answers from a former load's.
  const page = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  const heldAnswers = new Map();
  let lastSeq = 0;
  const listeners = new Map();
  const waiting = new Map();
  const deliver = (handler, payload) => {
    try { handler(payload); } catch (error) { console.error(error); }
  };
  const dispatchEvent = (event, payload) => {
    const set = listeners.get(event);
    if (set && set.size > 0) {
      for (const handler of [...set]) deliver(handler, payload);
      return;
    }
    let queue = waiting.get(event);
    if (!queue) { queue = []; waiting.set(event, queue); }
    queue.push(payload);
    if (queue.length > 1000) queue.shift();
  };
  const listen = (event, handler) => {
    if (typeof handler !== "function") throw new TypeError("listen: handler must be a function");
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(handler);
    const queue = waiting.get(event);
    if (queue) {
      waiting.delete(event);
      queueMicrotask(() => { for (const payload of queue) deliver(handler, payload); });
    }
    return () => { set.delete(handler); };
  };
  const op = (name, args) => call({ kind: "window", op: name, args: args || {} });
  const api = {
    invoke: (command, args) => call({ kind: "invoke", command: String(command), args: args === undefined ? {} : args }),
    // Several quick commands in one message: one {ok, value, tag} or {ok, error, tag} per call,
    // in order. With an id, the calls that give the tag of the reply the page holds (`unless`)
    // and their interval (`every`) are answered once one of them reads something else.
    // A reply that says the batch is held is followed by its answer as a "bridge-answer" event.
    invokeMany: (calls, id) => {
      const message = {
        kind: "batch",
        calls: Array.from(calls, (c) => {
          const out = { command: String(c.command), args: c.args === undefined ? {} : c.args };
          if (typeof c.unless === "string") out.unless = c.unless;
          if (Number.isSafeInteger(c.every)) out.every = c.every;
          return out;
        }),
      };
      if (!Number.isSafeInteger(id) || id < 0) return call(message);
      const seq = ++lastSeq;
      const answered = new Promise((resolve) => heldAnswers.set(seq, resolve));
      return channel.postMessage({ ...message, id, seq, page }).then((reply) => {
        if (reply && reply.ok === true && reply.held === true) return answered.then(unwrap);
        heldAnswers.delete(seq);
        return unwrap(reply);
      }, (error) => {
        heldAnswers.delete(seq);
        throw error;
      });
    },
    // The held batch `id` answers now: no poll waits for it any more.
    release: (id) => call({ kind: "release", id: Number(id) }).then(() => undefined),
    listen,
    window: Object.freeze({
      setTitle: (title) => op("setTitle", { title: String(title) }).then(() => undefined),
      innerSize: () => op("innerSize"),
      scaleFactor: () => op("scaleFactor"),
      setSize: (width, height) => op("setSize", { width: Number(width), height: Number(height) }).then(() => undefined),
      openUrl: (url) => op("openUrl", { url: String(url) }).then(() => undefined),
      workArea: () => op("workArea"),
      setColorScheme: (scheme) => op("setColorScheme", { scheme: String(scheme) }).then(() => undefined),
    }),
  };
  listen("bridge-answer", (answer) => {
    const resolve = answer && answer.page === page ? heldAnswers.get(answer.seq) : undefined;
    if (!resolve) return;
    heldAnswers.delete(answer.seq);
    resolve(answer.reply);
  });
  Object.defineProperty(api, "__dispatch", { value: dispatchEvent });
  Object.freeze(api);
  Object.defineProperty(window, "__QUOMA__", { value: api, writable: false, configurable: false, enumerable: false });
  channel.postMessage({ kind: "ready" }).catch(() => {});
})();)js";
  return script;
}

}  // namespace quoma
