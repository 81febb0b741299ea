#pragma once
// The web view's own context menu (Back, Reload, Inspect Element…) means nothing in an
// application window. Only text fields keep a menu, and only with cut, copy and paste.

#include <webkit2/webkit2.h>

namespace quoma {

// Connects the filter to the view's "context-menu" signal; main thread.
void restrict_context_menu(WebKitWebView* view);

}  // namespace quoma
