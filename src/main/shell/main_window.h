// The window "main": 720 x 860 logical pixels, empty title, the built-in icon, one web view
// showing zelvan://app/index.html with persistent per-user storage.
//
// The view never leaves the program's page: navigations to any other address are refused, and
// links that ask for a new window open web, mail and telephone addresses in the desktop's
// handler instead. The view takes no drops (the window does, see window_drop.h), zoom keys do
// nothing, and the page's alert and confirm show native dialogs in the page's language (except
// under automation, where WebDriver must handle them).
//
// Under automation (started by WebKitWebDriver) the web context accepts the driver's session,
// hands it this window's view, and the program ends when the session closes.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "common/result.h"
#include "main/native_texts.h"

typedef struct _WebKitWebView WebKitWebView;

namespace zelvan {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window and its view, not yet shown, so that the bridge can be attached before the
// page loads. Closing the window ends the main loop. `language` must outlive the window.
[[nodiscard]] Result<MainWindow> open_main_window(bool automation, const UiLanguage& language);

// Starts loading the page; the window may still be hidden.
void start_loading(const MainWindow& window);

// Shows the window in front.
void show_main_window(const MainWindow& window);

}  // namespace zelvan
