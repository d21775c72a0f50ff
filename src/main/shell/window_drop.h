// Files dropped on the window: a file manager's drag of text/uri-list, taken by the window
// itself (the web view is no drop target, so nothing dropped ever reaches or navigates the
// page). Each drop's list goes to `on_drop` as local paths and the URIs that are not local files.
//
// Threading: main thread only; `on_drop` is called there, once per drop.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "main/uri_list.h"

namespace zelvan {

using DropHandler = std::function<void(UriListPaths)>;

// `window` must be the toplevel that holds the view; the handler lives as long as the window.
void accept_dropped_files(GtkWidget* window, DropHandler on_drop);

}  // namespace zelvan
