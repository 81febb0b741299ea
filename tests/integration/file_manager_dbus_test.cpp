// Revealing a file through org.freedesktop.FileManager1.ShowItems on a private session
// bus, served by a fake file manager inside the test.
#include <signal.h>
#include <sys/wait.h>

#include <gio/gio.h>

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "lib/dispatcher.hpp"
#include "manager/services/run_control.hpp"
#include "support/stub_program.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// A dbus-daemon of our own: no activatable services, so nothing real can start.
class PrivateBus {
 public:
  // Writes the configuration, starts the daemon and waits for its socket file, since clients
  // connect as soon as the constructor returns. If the daemon cannot be started, pid_ stays -1.
  explicit PrivateBus(const fs::path& dir) : address_("unix:path=" + (dir / "bus").string()) {
    test::write_file(dir / "bus.conf",
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    ProcessOptions o;
    // Without forking, the spawned process is the daemon itself, so the pid kept here is the one
    // to signal and to look for among the descendants.
    o.argv = {"dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf").string()};
    auto pid = spawn_detached(o, ChildStdio::Null);
    if (pid) pid_ = *pid;
    test::eventually([&] { return fs::exists(dir / "bus"); });
  }
  ~PrivateBus() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  // A copy would signal the same pid a second time, perhaps after it has been given to another
  // process.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// Owns org.freedesktop.FileManager1 and answers ShowItems from the connection's own
// worker thread (a message filter), so the test needs no main loop.
class FakeFileManager {
 public:
  // On failure the test is marked as failed and bus_ stays null; the destructor then has nothing
  // to undo.
  explicit FakeFileManager(const std::string& address) {
    GError* error = nullptr;
    // The message bus flag makes GLib introduce itself to the daemon, which is required before a
    // name can be requested.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      ADD_FAILURE() << "no private bus: " << (error ? error->message : "");
      g_clear_error(&error);
      return;
    }
    // Installed before the name is requested, so a ShowItems call sent as soon as the name is
    // owned is not missed.
    filter_ = g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    if (owned == nullptr) ADD_FAILURE() << "cannot own the name: " << (error ? error->message : "");
    g_clear_error(&error);
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~FakeFileManager() {
    if (bus_ == nullptr) return;
    // The filter holds a pointer to this object, so it is removed before the connection is closed
    // and released.
    g_dbus_connection_remove_filter(bus_, filter_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  // Returns a copy made under the lock, because the connection's worker thread appends to the
  // list.
  std::vector<std::string> shown() {
    std::scoped_lock lock(mutex_);
    return shown_;
  }

 private:
  // GLib's filter contract: returning the message passes it on, while returning null consumes it,
  // and then the filter must release it.
  static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Other traffic has to pass through untouched, including the reply that the RequestName call
    // in the constructor is waiting for.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "ShowItems") != 0)
      return message;
    auto* self = static_cast<FakeFileManager*>(data);
    GVariant* body = g_dbus_message_get_body(message);
    // The type is checked first because g_variant_get requires a value that matches its format
    // string.
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(ass)"))) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The iterator is newly allocated and freed below; the strings read with & are borrowed from
      // the message and are copied into shown_.
      g_variant_get(body, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::scoped_lock lock(self->mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri)) self->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    // Sent after the URIs are recorded, so a caller that has its answer finds them in shown(). A
    // body of another type is answered too, which spares the caller a wait for its timeout.
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    // The new value has a floating reference, which the message takes over, so it needs no release
    // of its own.
    g_dbus_message_set_body(reply, g_variant_new("()"));
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

// Turns the callback into a plain return value: the reply may come from another thread, and
// f.get() keeps the promise alive until it has arrived.
Json open_in_file_manager(const std::string& path) {
  std::promise<Reply> p;
  auto f = p.get_future();
  dispatch_command(command_table(), "open_in_file_manager", {{"path", path}}, nullptr,
                   [&p](Reply r) { p.set_value(std::move(r)); });
  return Json::parse(f.get().text);
}

class ShowItems : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_stub(bin.path(), "xdg-open");
    fs::create_directories(work / "folder");
    test::write_file(work / "folder" / "run-me.sh", "#!/bin/sh\n");
  }
  // Order matters in these members: the bus needs the runtime folder and the address variable
  // needs the bus. Destruction runs in reverse, so the daemon is signalled before its folder goes.
  test::TempDir bin, work, runtime;
  PrivateBus bus{runtime.path()};
  // The stub's folder comes first, so it hides a real xdg-open, while the system folders stay
  // reachable.
  test::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  test::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

TEST_F(ShowItems, FileIsShownByTheFileManagerAndNothingIsOpened) {
  // Has to own the name before the command runs, or the call would take the fallback path.
  FakeFileManager fm(bus.address());
  auto file = (work / "folder" / "run-me.sh").string();
  EXPECT_EQ(open_in_file_manager(file)["success"], true);
  EXPECT_EQ(fm.shown(), std::vector<std::string>{"file://" + file});
  // A program started by the call exists by its reply (the spawn returns once it has
  // executed) and has recorded its call once it has ended: wait until only the bus is left.
  EXPECT_TRUE(test::eventually([&] { return run_control::descendants(::getpid()) == std::vector<pid_t>{bus.pid()}; }));
  EXPECT_TRUE(test::stub_calls(bin.path(), "xdg-open").empty());
}

TEST_F(ShowItems, FolderGoesToXdgOpenNotToShowItems) {
  FakeFileManager fm(bus.address());
  EXPECT_EQ(open_in_file_manager((work / "folder").string())["success"], true);
  EXPECT_EQ(test::wait_for_stub_calls(bin.path(), "xdg-open", 1), (Calls{{(work / "folder").string()}}));
  // Checked after the opener's call has been recorded, when the choice between the two routes has
  // been made.
  EXPECT_TRUE(fm.shown().empty());
}

// No fake file manager is created here, so the bus is reachable but nobody owns the name. The
// file's folder is opened, not the script itself.
TEST_F(ShowItems, BusWithoutFileManagerFallsBackToTheFolder) {
  EXPECT_EQ(open_in_file_manager((work / "folder" / "run-me.sh").string())["success"], true);
  EXPECT_EQ(test::wait_for_stub_calls(bin.path(), "xdg-open", 1), (Calls{{(work / "folder").string()}}));
}

}  // namespace
}  // namespace quoma
