// Test driver for the GTK file dialogs: runs one dialog command through the dispatcher
// with the GtkFileChooserNative facility installed and the GTK main loop running, then
// prints the reply as one JSON line. Needs a display (tests run it under Xvfb).
//   quoma-dialog-probe <command> [<json object>]

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/log.hpp"
#include "lib/dispatcher.hpp"
#include "platform/linux/gtk_dialogs.hpp"

namespace {

gboolean print_and_quit(gpointer data) {
  auto* reply = static_cast<quoma::Reply*>(data);
  std::fprintf(reply->rejected ? stderr : stdout, "%s\n", reply->text.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(reply->rejected ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quoma-dialog-probe <command> [<json object>]\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "quoma-dialog-probe: no display\n");
    return 2;
  }
  quoma::Json args = quoma::Json::object();
  if (argc == 3) args = quoma::Json::parse(argv[2], nullptr, false);
  quoma::log::attach(quoma::log::stream_sink(stderr));
  quoma::install_gtk_dialog_facility({});
  const std::string name = argv[1];
  bool handled = quoma::dispatch_command(quoma::command_table(), name, args, nullptr, [](quoma::Reply r) {
    g_main_context_invoke(nullptr, print_and_quit, new quoma::Reply(std::move(r)));
  });
  if (!handled) {
    std::fprintf(stderr, "%s\n", quoma::not_found_text(name).c_str());
    return 1;
  }
  gtk_main();
  return 0;
}
