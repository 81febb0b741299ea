/*
 * Starts a private session bus with a keyring daemon on it and points this process there. The
 * constructor spawns both, waits for the bus address to appear in a file, then for the secrets
 * name to have an owner on that bus, and only then sets the environment variable. A failure leaves
 * the address empty and the reason in error_.
 */
#include "support/session_keyring.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/process.hpp"
#include "support/eventually.hpp"

namespace quoma::test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Asks the bus over a connection of its own, so libsecret is not used before the service is up. A
// failed connection or call counts as not owned, and the caller tries again.
bool secrets_owned(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned == TRUE;
}

}  // namespace

void forget_secret_service() { secret_service_disconnect(); }

SessionKeyring::SessionKeyring() {
  const fs::path home = dir_.path() / "home";
  const fs::path runtime = dir_.path() / "run";
  const fs::path address_file = dir_.path() / "bus-address";
  fs::create_directories(home);
  fs::create_directories(runtime);
  // The XDG rules want the runtime folder open to its owner alone.
  fs::permissions(runtime, fs::perms::owner_all);
  ProcessOptions o;
  // The address is written beside its final name and then renamed, so the loop below cannot read
  // half of it. The daemon takes its unlock password from standard input, hence the pipe.
  o.argv = {"dbus-run-session", "--", "sh", "-c",
            "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" >\"$1.tmp\" && mv \"$1.tmp\" \"$1\"; "
            "printf test | exec gnome-keyring-daemon --foreground --unlock --components=secrets",
            "sh", address_file.string()};
  o.env_set = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()},
               {"XDG_DATA_HOME", (home / ".local" / "share").string()}};
  o.env_unset = {"DBUS_SESSION_BUS_ADDRESS"};
  auto pid = spawn_detached(o, ChildStdio::Null);
  if (!pid) {
    error_ = pid.error().message();
    return;
  }
  pid_ = *pid;
  const auto deadline = Clock::now() + kStateWait;
  std::string address;
  while (Clock::now() < deadline) {
    if (address.empty() && fs::exists(address_file)) {
      address = read_file(address_file);
      while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    }
    if (!address.empty() && secrets_owned(address)) {
      address_ = address;
      forget_secret_service();
      bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An empty address means the wait ended at the bus; otherwise the bus came up and the daemon's
  // name was still missing.
  error_ = address.empty() ? "dbus-run-session gave no bus address" : "gnome-keyring-daemon did not appear";
}

SessionKeyring::~SessionKeyring() {
  forget_secret_service();
  bus_env_.reset();
  // The negative number signals the whole process group, so pid_ has to be the group's leader for
  // the bus and the daemon to go too.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

}  // namespace quoma::test
