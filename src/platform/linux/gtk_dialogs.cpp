/*
 * Shows GTK's native file chooser for requests from any thread. A request travels as a
 * heap-allocated Pending to the main context, where show_on_main builds the dialog and moves the
 * callback into a Shown owned by the signal handler. The response handler converts the selection,
 * calls back and releases the dialog. Each stage has its own destroy function, so the callback is
 * freed even if its stage never runs.
 */
#include "platform/linux/gtk_dialogs.hpp"

#include <string>
#include <utility>

namespace quoma {
namespace {

using Choice = std::optional<std::vector<DialogItem>>;

struct Pending {
  DialogRequest request;
  DialogCallback done;
  std::function<GtkWindow*()> parent;
};

// Lives as long as the "response" handler; dropping `done` uncalled closes the channel.
struct Shown {
  DialogCallback done;
};

// The strings are copied before GLib's are freed. A file with neither a local path nor a URI is
// left out.
Choice chosen_items(GtkFileChooser* chooser) {
  std::vector<DialogItem> items;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    auto* file = static_cast<GFile*>(it->data);
    if (gchar* path = g_file_get_path(file)) {
      items.push_back({path, true});
      g_free(path);
    } else if (gchar* uri = g_file_get_uri(file)) {
      items.push_back({uri, false});
      g_free(uri);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return items;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  Choice choice;
  // Any other response, such as cancel or closing the window, leaves `choice` without a value.
  if (response == GTK_RESPONSE_ACCEPT) choice = chosen_items(GTK_FILE_CHOOSER(dialog));
  // Emptying the slot before the call ensures that a repeated response cannot invoke the callback
  // twice.
  if (auto done = std::exchange(shown->done, nullptr)) done(std::move(choice));
  // The reference taken at creation; the handler's data goes with the last one.
  g_object_unref(dialog);
}

void free_shown(gpointer data, GClosure*) { delete static_cast<Shown*>(data); }

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "tar.gz" becomes the pattern "*.tar.gz".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

gboolean show_on_main(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const auto& req = pending->request;
  // Asked for here, not in show(), so the window lookup runs on the main thread and sees the
  // window current at that moment.
  GtkWindow* parent = pending->parent ? pending->parent() : nullptr;
  auto action = req.kind == DialogKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // This reference is kept past the end of the function, as nothing else keeps the native dialog
  // alive while it is open; on_response drops it.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(req.title ? req.title->c_str() : nullptr, parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, req.kind == DialogKind::Files ? TRUE : FALSE);
  if (req.kind != DialogKind::Folder) add_filters(chooser, req.filters);
  if (req.start_folder) gtk_file_chooser_set_current_folder(chooser, req.start_folder->c_str());
  if (parent != nullptr) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  // From here on the callback belongs to the signal handler, and free_pending deletes only the
  // emptied request.
  auto* shown = new Shown{std::move(pending->done)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), shown, free_shown, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

// Runs after show_on_main, or instead of it when the main context is dropped: in that
// case `done` is still here and goes uncalled.
void free_pending(gpointer data) { delete static_cast<Pending*>(data); }

class GtkDialogFacility : public DialogFacility {
 public:
  explicit GtkDialogFacility(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void show(DialogRequest request, DialogCallback done) override {
    auto* pending = new Pending{std::move(request), std::move(done), parent_};
    // Runs show_on_main directly if the calling thread can take the default main context, and
    // otherwise queues it there.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, show_on_main, pending, free_pending);
  }

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::shared_ptr<DialogFacility> make_gtk_dialog_facility(std::function<GtkWindow*()> parent) {
  return std::make_shared<GtkDialogFacility>(std::move(parent));
}

void install_gtk_dialog_facility(std::function<GtkWindow*()> parent) {
  install_dialog_facility(make_gtk_dialog_facility(std::move(parent)));
}

}  // namespace quoma
