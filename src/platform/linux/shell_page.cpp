// The page side of the shell: quoma://app/ files, the command bridge, events to the
// page, the page's window operations and where it may navigate.

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "core/log.hpp"
#include "lib/batch_dispatch.hpp"
#include "lib/command_access.hpp"
#include "lib/dispatcher.hpp"
#include "platform/linux/gtk_shell_impl.hpp"
#include "platform/linux/shell_appearance.hpp"
#include "types/json_depth.hpp"

namespace quoma {
namespace {

constexpr size_t kMaxPendingEvents = 2000;

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto key = asset_key_for_uri(uri != nullptr ? uri : "");
  std::optional<Asset> asset;
  if (key) asset = load_asset(*key);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(asset->bytes.size());
  auto* holder = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->handle_message(value, reply);
  return TRUE;
}

// Answers one bridge message; the reply object is boxed and must be answered on the
// main thread, exactly once. Made by `pending_reply` only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void send(const std::string& reply_json) {
    JSCValue* v = jsc_value_new_from_json(js, reply_json.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

gboolean delete_pending(gpointer data) {
  delete static_cast<PendingReply*>(data);
  return G_SOURCE_REMOVE;
}

// The reply and its JavaScript context are WebKit's main-thread objects: the last owner of a
// pending reply may be a worker or the held polls' thread (the answer itself always goes out on
// the main thread), so the reply is released on the main thread whoever drops it last.
std::shared_ptr<PendingReply> pending_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
  return {new PendingReply(reply, js), [](PendingReply* p) {
            if (g_main_context_is_owner(g_main_context_default())) {
              delete p;
            } else {
              g_idle_add_full(G_PRIORITY_DEFAULT, delete_pending, p, nullptr);
            }
          }};
}

std::string ok_reply(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }

std::string error_reply(const std::string& text) {
  return Json{{"ok", false}, {"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A held batch's answer. WebKit keeps the JavaScript context of a message's reply only while
// messages use it (some 10 s), and a reply built after that, or in a context of the window's
// own, crashed the window in JavaScriptCore. So an answer ready within kReplyWithin goes out as
// the message's reply; at kReplyWithin the reply only says the batch is held, and the answer
// follows as a script the window runs in the page, which involves no JavaScript value here.
constexpr guint kReplyWithinMs = 4000;

struct HeldAnswer {
  GtkShell::Impl* impl;
  std::shared_ptr<PendingReply> pending;  // until the reply is sent
  std::string page;                       // the page load's token, echoed with the answer
  std::uint64_t seq = 0;
  guint timer = 0;
};

gboolean on_reply_due(gpointer data) {
  auto& held = *static_cast<std::shared_ptr<HeldAnswer>*>(data);
  held->timer = 0;
  if (held->pending) {
    held->pending->send(R"({"ok":true,"held":true})");
    held->pending.reset();
  }
  return G_SOURCE_REMOVE;
}

// On the main thread.
void send_answer(HeldAnswer& held, const std::string& reply_json) {
  if (held.timer != 0) {
    g_source_remove(held.timer);
    held.timer = 0;
  }
  if (held.pending) {
    held.pending->send(reply_json);
    held.pending.reset();
    return;
  }
  // The page token keeps an answer meant for the page before a reload from reaching the next.
  held.impl->deliver_event("bridge-answer", "{\"page\":" + Json(held.page).dump() + ",\"seq\":" +
                                                std::to_string(held.seq) + ",\"reply\":" + reply_json + "}");
}

// One message carrying several commands (the page's polls of one tick): answered once, with
// one reply per call, when the last command has answered, or held while the polls would read
// what the page shows (held_batches.hpp).
void answer_batch(GtkShell::Impl* impl, const Json& message, std::shared_ptr<PendingReply> pending) {
  GtkShell* owner = impl->shell;
  auto calls = read_batch_calls(message.value("calls", Json()));
  if (!calls) {
    pending->send(error_reply("bridge: malformed batch"));
    return;
  }
  const Json& id = message.value("id", Json());
  const Json& seq = message.value("seq", Json());
  const Json& page = message.value("page", Json());
  std::shared_ptr<AppHandle> app(owner->shared_from_this());
  if (!id.is_number_unsigned() || !seq.is_number_unsigned() || !page.is_string()) {
    auto done = [owner, pending](std::vector<Reply> replies) {
      std::string out = ok_reply(batch_reply_text(replies));
      owner->run_on_main([pending, out = std::move(out)] { pending->send(out); });
    };
    dispatch_batch(command_table(), std::move(*calls), app, done);
    return;
  }
  auto held = std::make_shared<HeldAnswer>(HeldAnswer{impl, std::move(pending), page.get<std::string>().substr(0, 64),
                                                      seq.get<std::uint64_t>()});
  held->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kReplyWithinMs, on_reply_due, new std::shared_ptr<HeldAnswer>(held),
      [](gpointer p) { delete static_cast<std::shared_ptr<HeldAnswer>*>(p); });
  auto done = [owner, held](std::vector<Reply> replies) {
    std::string out = ok_reply(batch_reply_text(replies));
    owner->run_on_main([held, out = std::move(out)] { send_answer(*held, out); });
  };
  impl->held_polls->submit(id.get<std::uint64_t>(), std::move(*calls), app, done);
}

bool only_reads(std::string_view command) { return root_access(command) == RootAccess::Reads; }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with("quoma://app/")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (clicked && is_openable_url(target)) {
    std::string error;
    if (!open_url_detached(target, error)) log::error("window", "打开链接失败: {}", error);
  } else {
    log::warn("window", "已阻止页面导航到 {}", target);
  }
  return TRUE;
}

}  // namespace

void GtkShell::Impl::register_scheme() {
  webkit_web_context_register_uri_scheme(web_context, "quoma", serve_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quoma");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quoma");
}

void GtkShell::Impl::install_bridge(WebKitUserContentManager* manager) {
  held_polls = std::make_shared<BatchHolder>(command_table(), make_hold_clock(), std::chrono::seconds(30));
  g_signal_connect(manager, "script-message-with-reply-received::quoma", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quoma", nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void GtkShell::Impl::watch_navigation() {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

bool GtkShell::Impl::page_is_ours() const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with("quoma://app/");
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = pending_reply(reply, jsc_value_get_context(value));
  if (!page_is_ours()) {
    pending->send(error_reply("bridge: messages are accepted from quoma://app only"));
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  // The message wraps the arguments in one more level, a batch in three (list, call,
  // arguments); the dispatcher checks each argument object itself. Deeper text is refused
  // unparsed: copying or reading such a value would overflow the main thread's stack.
  if (text != nullptr && json_text_deeper_than(text, kMaxArgumentDepth + 3)) {
    g_free(text);
    pending->send(error_reply("bridge: recursion limit exceeded"));
    return;
  }
  Json message = Json::parse(text != nullptr ? text : "null", nullptr, false);
  g_free(text);
  std::string kind = message.is_object() && message.value("kind", Json()).is_string() ? message["kind"].get<std::string>() : "";
  if (kind == "ready") {
    // A page loaded again: the polls of the one before wait no more.
    held_polls->release_all();
    page_ready = true;
    pending->send(ok_reply("null"));
    flush_events();
    return;
  }
  if (kind == "window") {
    bool ok = false;
    std::string op = message.value("op", Json()).is_string() ? message["op"].get<std::string>() : "";
    std::string out = window_operation(op, message.value("args", Json::object()), ok);
    pending->send(ok ? ok_reply(out) : error_reply(out));
    return;
  }
  if (kind == "batch") {
    answer_batch(this, message, std::move(pending));
    return;
  }
  if (kind == "release") {
    const Json& id = message.value("id", Json());
    if (id.is_number_unsigned()) held_polls->release(id.get<std::uint64_t>());
    pending->send(ok_reply("null"));
    return;
  }
  if (kind != "invoke" || !message.value("command", Json()).is_string()) {
    pending->send(error_reply("bridge: malformed message"));
    return;
  }
  std::string name = message["command"].get<std::string>();
  Json args = message.value("args", Json::object());
  GtkShell* owner = shell;
  // A command the page sent alone may have changed what the held polls read (a server
  // started): they read again once it has answered. A command that only reads changes
  // nothing, and a page may send those often.
  std::weak_ptr<BatchHolder> polls = only_reads(name) ? nullptr : held_polls;
  auto resolve = [owner, pending, polls](Reply r) {
    std::string out = r.rejected ? error_reply(r.text) : ok_reply(r.text);
    owner->run_on_main([pending, polls, out = std::move(out)] {
      pending->send(out);
      if (auto holder = polls.lock()) holder->kick();
    });
  };
  std::shared_ptr<AppHandle> app(owner->shared_from_this());
  if (!dispatch_command(command_table(), name, std::move(args), app, resolve)) {
    pending->send(error_reply(not_found_text(name)));
  }
}

std::string GtkShell::Impl::window_operation(const std::string& op, const Json& args, bool& ok) {
  GtkWindow* window = GTK_WINDOW(main.window);
  ok = std::find(kPageWindowOperations.begin(), kPageWindowOperations.end(), op) != kPageWindowOperations.end();
  if (!ok) return fmt::format("window operation `{}` is not allowed or its arguments are invalid", op);
  if (op == "setTitle" && args.value("title", Json()).is_string()) {
    std::string title = args["title"].get<std::string>().substr(0, 1024);
    gtk_window_set_title(window, title.c_str());
    return "null";
  }
  if (op == "innerSize") {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    return Json{{"width", a.width * scale}, {"height", a.height * scale}}.dump();
  }
  if (op == "scaleFactor") return std::to_string(gtk_widget_get_scale_factor(main.window));
  if (op == "setSize" && args.value("width", Json()).is_number() && args.value("height", Json()).is_number()) {
    double w = args["width"].get<double>(), h = args["height"].get<double>();
    if (std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w <= 16384 && h <= 16384) {
      gtk_window_resize(window, static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
      return "null";
    }
  }
  if (op == "workArea") return window_work_area(window, GTK_WIDGET(view)).dump();
  if (op == "setColorScheme" && args.value("scheme", Json()).is_string() &&
      set_native_color_scheme(args["scheme"].get<std::string>())) {
    return "null";
  }
  if (op == "openUrl" && args.value("url", Json()).is_string()) {
    std::string url = args["url"].get<std::string>();
    if (!is_openable_url(url)) {
      ok = false;
      return fmt::format("openUrl: only http, https, mailto and tel addresses may be opened: {}", url);
    }
    std::string error;
    if (!open_url_detached(url, error)) {
      ok = false;
      return "openUrl: " + error;
    }
    return "null";
  }
  ok = false;
  return fmt::format("window operation `{}` is not allowed or its arguments are invalid", op);
}

void GtkShell::Impl::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!page_ready || view == nullptr) {
    pending_events.emplace_back(event, payload_json);
    if (pending_events.size() > kMaxPendingEvents) pending_events.pop_front();
    return;
  }
  std::string script = "window.__QUOMA__&&window.__QUOMA__.__dispatch(" + Json(event).dump() + "," + payload_json + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::flush_events() {
  auto events = std::move(pending_events);
  pending_events.clear();
  for (auto& [event, payload] : events) deliver_event(event, payload);
}

bool open_url_detached(const std::string& url, std::string& error) {
  // "--" is not understood by xdg-open, but is_openable_url has already excluded
  // anything that starts with a dash.
  const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* err = nullptr;
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  gboolean ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags,
                              [](gpointer) { setsid(); }, nullptr, nullptr, &err);
  if (!ok) {
    error = err != nullptr ? err->message : "xdg-open could not be started";
    if (err != nullptr) g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace quoma
