// zelvan-extractor: the desktop program. `zelvan-extractor [RECORDING...]` opens the window with
// those recordings chosen (launch_arguments.h); there is no configuration.
//
// Start-up, in order: the arguments; the bridge key from the kernel's random source; GTK; the
// application on the session bus, which hands a second launch's recordings to the first and
// ends; the window and its view; the program's state and the command table, which reach the
// window through its operations; the bridge; the page; the main loop. Any failure before the
// loop runs is fatal: one line on standard error, exit status 101 (2 for a usage error).
// Closing the window ends the process at once; a running extraction or share is abandoned.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

#include "main/app_identity.h"
#include "main/app_state.h"
#include "main/bridge_key.h"
#include "main/command_table.h"
#include "main/launch_arguments.h"
#include "main/native_texts.h"
#include "main/opened_recordings.h"
#include "main/run_end_notice.h"
#include "main/shell/desktop_application.h"
#include "main/shell/fatal.h"
#include "main/shell/gtk_window_operations.h"
#include "main/shell/main_window.h"
#include "main/shell/page_bridge.h"
#include "main/shell/window_drop.h"
#include "main/task_runner.h"

namespace {

using namespace zelvan;

// WebKitWebDriver starts the program with "--automation" and sets its inspector variable; the
// option alone (someone typing it) changes nothing.
bool started_by_webdriver(const LaunchArguments& arguments) {
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return arguments.automation && inspector != nullptr && *inspector != '\0';
}

LaunchArguments launch_arguments(int argc, char** argv) {
  auto parsed = parse_launch_arguments(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!parsed) {
    std::fputs(parsed.error().c_str(), stderr);
    std::exit(2);
  }
  if (parsed->help) {
    std::fputs(kUsage, stdout);
    std::exit(0);
  }
  return std::move(*parsed);
}

std::string current_directory() {
  gchar* dir = g_get_current_dir();
  std::string text(dir);
  g_free(dir);
  return text;
}

// What the page is told about recordings from outside it, checked where they are now.
OpenedRecordings check_recordings(const UriListPaths& given) {
  OpenedRecordings opened = check_opened_recordings(given.paths);
  refuse_not_local(opened, given.not_local);
  return opened;
}

// The run's end reaches the main thread here, where the window's focus and the page's language
// are known.
struct RunEndDelivery {
  DesktopApplication* application;
  GtkWindow* window;
  const UiLanguage* language;
  RunEnd end;
};

gboolean deliver_run_end(gpointer data) {
  std::unique_ptr<RunEndDelivery> delivery(static_cast<RunEndDelivery*>(data));
  const bool focused = gtk_window_is_active(delivery->window) == TRUE;
  if (auto notice = notice_for(delivery->end, focused, *delivery->language)) {
    delivery->application->notify(*notice);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const LaunchArguments arguments = launch_arguments(argc, argv);
  const bool automation = started_by_webdriver(arguments);

  auto key = make_bridge_key();
  if (!key) fatal_exit("cannot read the random source for the bridge key: " + key.error());

  // The view paints in software (one light page); without this WebKit still probes the GPU's
  // buffer sharing at start-up, which costs about a tenth of a second where there is no GPU.
  // A value the user set is kept.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  g_set_prgname(kApplicationId);
  g_set_application_name("Zelvan Extractor");
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal_exit(
        "error while running the application: cannot open the display (no graphical session: "
        "DISPLAY or WAYLAND_DISPLAY is unset or unreachable)");
  }
  gdk_set_program_class(kApplicationId);

  const std::string start_directory = current_directory();
  // Everything below lives until _exit: workers may still use it while the process ends.
  static DesktopApplication application(automation);
  if (application.is_remote()) {
    application.hand_over(arguments.recordings, start_directory);
    std::fflush(nullptr);
    _exit(0);
  }

  // The page's language as it last reported it; Persian, the page's own default, until then.
  static UiLanguage page_language = UiLanguage::persian;
  auto window = open_main_window(automation, page_language);
  if (!window) fatal_exit("error while running the application: " + window.error());

  static PageBridge bridge(std::move(*key));
  static WorkerPool runner;
  static GtkWindowOperations window_operations(window->window, page_language);
  const std::shared_ptr<EventQueue> events = bridge.events();
  GtkWindow* main_window = window->window;
  auto emitter = std::make_shared<RunWatchingEmitter>(events, [main_window](RunEnd end) {
    g_idle_add(deliver_run_end, new RunEndDelivery{&application, main_window, &page_language, std::move(end)});
  });
  static const CommandTable commands =
      make_command_table(std::make_shared<AppState>(), emitter, window_operations, runner);
  bridge.attach(window->view, commands, window_operations, page_language);

  // Recordings from outside the page wait for it to listen, however late it boots.
  const auto give_to_page = [events](const UriListPaths& given) {
    const OpenedRecordings opened = check_recordings(given);
    if (!opened.empty()) events->emit_when_listened(kRecordingsAddedEvent, recordings_added_payload(opened));
  };
  UriListPaths from_command_line;
  for (const auto& argument : arguments.recordings) {
    if (auto path = resolve_recording_argument(argument, start_directory)) {
      from_command_line.paths.push_back(std::move(*path));
    } else {
      from_command_line.not_local.push_back(argument);
    }
  }
  give_to_page(from_command_line);
  accept_dropped_files(GTK_WIDGET(main_window), give_to_page);
  application.on_open([give_to_page, main_window](UriListPaths given) {
    give_to_page(given);
    gtk_window_present(main_window);
  });
  application.on_activate([main_window] { gtk_window_present(main_window); });
  application.add_window(main_window);
  show_main_window(*window);

  gtk_main();
  // Nothing is torn down: workers and share servers end with the process.
  std::fflush(nullptr);
  _exit(0);
}
