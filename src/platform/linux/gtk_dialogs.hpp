#pragma once
// The GTK dialog facility: GtkFileChooserNative, shown without blocking (show + the
// "response" signal, never _run). Requests may come from any thread; the dialog is
// built and shown on the thread that runs the default main context (the GTK main
// thread) through g_main_context_invoke. The answer is handed to the callback on that
// thread; if the main loop goes away before the dialog is shown or answered, the
// callback is dropped uncalled.

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "platform/dialogs.hpp"

namespace quoma {

// `parent` is asked on the main thread for the window the dialog belongs to; it may
// be empty or return null for a dialog without a parent.
std::shared_ptr<DialogFacility> make_gtk_dialog_facility(std::function<GtkWindow*()> parent);

// What the window shell calls once GTK is initialised.
void install_gtk_dialog_facility(std::function<GtkWindow*()> parent);

}  // namespace quoma
