/*
 * Wraps a GtkApplication so that a later launch can pass its files to the first over the session
 * bus. The constructor registers at once and settles registered_ and remote_, on which the rest
 * depends. A remote launch hands over its arguments; the launch that holds the name gets them as
 * GLib signals, which static functions turn into calls of the stored handlers. Windows and
 * notifications reach the application only while registered_ is true.
 */
#include "main/shell/desktop_application.h"

#include "main/app_identity.h"
#include "main/g_owned.h"

namespace zelvan {

DesktopApplication::DesktopApplication(bool automation) {
  auto flags = G_APPLICATION_HANDLES_OPEN;
  if (automation) {
    // One flag lets a later launch take the name from this one, the other takes it from a holder
    // that allowed this. Both are needed for one automated launch to replace another.
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_ALLOW_REPLACEMENT | G_APPLICATION_REPLACE);
  }
  app_.reset(gtk_application_new(kApplicationId, flags));
  // The signals carry a bare `this`, so the object must stay at its address for as long as app_
  // can emit them.
  g_signal_connect(app_.get(), "open", G_CALLBACK(open_files), this);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(activated), this);
  GError* error_data = nullptr;
  // Without a session bus GLib registers the application as a lone one; a failure here (a bus
  // that refuses the name) leaves the window without single instance and notifications.
  registered_ = g_application_register(G_APPLICATION(app_.get()), nullptr, &error_data) == TRUE;
  const GOwned<GError> error{error_data};
  // Whether the application is remote is known only after registration, so registered_ is tested
  // first.
  remote_ = registered_ && g_application_get_is_remote(G_APPLICATION(app_.get()));
  if (remote_ && automation) {
    // A user's own window holds the name and does not give it up: run alone, unregistered.
    remote_ = false;
    // With this cleared, add_window and notify do nothing, so a lone automated run sends no notice
    // through the user's instance.
    registered_ = false;
  }
}

bool DesktopApplication::is_remote() const { return remote_; }

void DesktopApplication::hand_over(const std::vector<std::string>& arguments,
                                   const std::string& start_directory) {
  GApplication* app = G_APPLICATION(app_.get());
  if (arguments.empty()) {
    g_application_activate(app);
  } else {
    // `files` owns the references and `given` only borrows them for the call, so `files` must live
    // until g_application_open returns.
    std::vector<GOwned<GFile>> files;
    std::vector<GFile*> given;
    for (const auto& argument : arguments) {
      // A relative REC_1.TS with start directory /media/usb becomes /media/usb/REC_1.TS; an
      // absolute path or a URI ignores the directory.
      files.emplace_back(g_file_new_for_commandline_arg_and_cwd(argument.c_str(), start_directory.c_str()));
      given.push_back(files.back().get());
    }
    g_application_open(app, given.data(), static_cast<gint>(given.size()), "");
  }
  // GDBus sends from a queue, so a launch that ended right away could lose the message; the flush
  // waits until it is written.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

// Set the handler before the main loop runs: files that arrive without one are dropped.
void DesktopApplication::on_open(std::function<void(UriListPaths)> handler) { on_open_ = std::move(handler); }

void DesktopApplication::on_activate(std::function<void()> handler) { on_activate_ = std::move(handler); }

void DesktopApplication::add_window(GtkWindow* window) {
  if (registered_) gtk_application_add_window(app_.get(), window);
}

void DesktopApplication::notify(const Notice& notice) {
  if (!registered_) return;
  const GOwned<GNotification> notification{g_notification_new(notice.title.c_str())};
  if (!notice.body.empty()) g_notification_set_body(notification.get(), notice.body.c_str());
  const GOwned<GIcon> icon{g_themed_icon_new(kApplicationId)};
  g_notification_set_icon(notification.get(), icon.get());
  // Without a default action a click activates the application: its window comes forward.
  g_application_send_notification(G_APPLICATION(app_.get()), "run-ended", notification.get());
}

void DesktopApplication::open_files(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
  auto* application = static_cast<DesktopApplication*>(self);
  UriListPaths opened;
  for (gint i = 0; i < count; ++i) {
    // A file without a local path, such as one on a web server, is kept as its URI, so the handler
    // can still tell which were left out.
    if (const GText path{g_file_get_path(files[i])}) {
      opened.paths.emplace_back(path.get());
    } else {
      opened.not_local.push_back(text_of(GText{g_file_get_uri(files[i])}));
    }
  }
  if (application->on_open_) application->on_open_(std::move(opened));
}

void DesktopApplication::activated(GApplication*, gpointer self) {
  auto* application = static_cast<DesktopApplication*>(self);
  if (application->on_activate_) application->on_activate_();
}

}  // namespace zelvan
