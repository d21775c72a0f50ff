// The program as one desktop application (GtkApplication, registered on the session bus under
// the application id): one window for all launches, "Open with" into that window, and the
// desktop notification.
//
// A second launch finds the first one registered and hands its recordings over (or just brings
// the window to the front) and ends; the first one receives them through `on_open`. Without a
// session bus every launch runs on its own and notifications are left out.
//
// Under automation (WebKitWebDriver) a launch never hands over to another: it replaces an
// earlier automated one on the bus (a test's restart) and runs alone beside a user's own window.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "main/g_owned.h"
#include "main/run_end_notice.h"
#include "main/uri_list.h"

namespace zelvan {

class DesktopApplication {
 public:
  explicit DesktopApplication(bool automation);
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  // True when another launch holds the application: hand over and end.
  bool is_remote() const;

  // To the registered launch: open `arguments` (paths relative to `start_directory`, or URIs),
  // or bring its window forward when there are none. Returns once the message is sent.
  void hand_over(const std::vector<std::string>& arguments, const std::string& start_directory);

  // A later launch's recordings, and a later launch without any (or a click on the notification).
  void on_open(std::function<void(UriListPaths)> handler);
  void on_activate(std::function<void()> handler);

  void add_window(GtkWindow* window);

  // Replaces the previous notice, if any is still shown.
  void notify(const Notice& notice);

 private:
  static void open_files(GApplication* app, GFile** files, gint count, const gchar* hint, gpointer self);
  static void activated(GApplication* app, gpointer self);

  GOwned<GtkApplication> app_;
  bool registered_ = false;
  bool remote_ = false;
  std::function<void(UriListPaths)> on_open_;
  std::function<void()> on_activate_;
};

}  // namespace zelvan
