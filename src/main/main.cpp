// zelvan-extractor: the desktop program. `zelvan-extractor [RECORDING...]` opens the window with
// those recordings chosen (launch_arguments.h); there is no configuration.
//
// Start-up, in order: the arguments; the bridge key from the kernel's random source; GTK; the
// window and its view, the program's state, the command table and the bridge; the page starts
// loading, which starts WebKit's network and web processes; then the application takes its place
// on the session bus: a second launch hands its recordings to the first and ends without showing
// anything; the first shows its window and runs the main loop. The bus's round trip (or, without
// a bus, GLib's search for one) thus overlaps the web processes' start instead of coming before
// it. Any failure before the loop runs is fatal: one line on standard error, exit status
// 101 (2 for a usage error). Closing the window ends the process at once; a running extraction
// or share is abandoned.
//
// The code of the window itself is under shell/; this file only puts it together.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

#include "main/app_identity.h"
#include "main/app_state.h"
#include "main/bridge_key.h"
#include "main/command_table.h"
#include "main/g_owned.h"
#include "main/launch_arguments.h"
#include "main/native_texts.h"
#include "main/opened_recordings.h"
#include "main/run_end_notice.h"
#include "main/shell/desktop_application.h"
#include "main/shell/fatal.h"
#include "main/shell/gtk_window_operations.h"
#include "main/shell/main_window.h"
#include "main/shell/page_bridge.h"
#include "main/shell/share_module.h"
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

MainWindow open_window_or_exit(bool automation, const UiLanguage& language) {
  auto window = open_main_window(automation, language);
  if (!window) fatal_exit("error while running the application: " + window.error());
  return *window;
}

// What the page is told about recordings from outside it, checked where they are now.
OpenedRecordings check_recordings(const UriListPaths& given, TakenFiles taken) {
  OpenedRecordings opened = check_opened_recordings(given.paths, taken);
  refuse_not_local(opened, given.not_local);
  return opened;
}

std::shared_ptr<AppState> app_state() {
  auto state = std::make_shared<AppState>();
  state->share = share_commands_loaded_on_first_use();
  return state;
}

// The running program: built once on the main thread and never torn down, since workers and
// share servers may still use it while the process ends.
class Program {
 public:
  Program(LaunchArguments arguments, bool automation, std::string key, std::string start_directory)
      : arguments_(std::move(arguments)),
        automation_(automation),
        start_directory_(std::move(start_directory)),
        window_(open_window_or_exit(automation, page_language_)),
        bridge_(std::move(key)),
        window_operations_(window_.window, page_language_),
        commands_(make_command_table(app_state(), bridge_.events(), run_watching_listener(),
                                     window_operations_, runner_)) {
    bridge_.attach(window_.view, commands_, window_operations_, page_language_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Before the main loop: the page starts loading (WebKit starts its network and web processes
  // here), then the application takes its place on the session bus while they start, and the
  // window is shown.
  void start() {
    start_loading(window_);
    take_desktop_place();
  }

 private:
  // The sessions' events reach the page; a run's end also reaches the main thread, where the
  // window's focus and the page's language are known.
  std::shared_ptr<DiagnosticListener> run_watching_listener() {
    return std::make_shared<RunWatchingListener>(emitting_listener(bridge_.events()), [this](RunEnd end) {
      auto* delivery = new std::pair<Program*, RunEnd>(this, std::move(end));
      g_idle_add(
          [](gpointer data) {
            const std::unique_ptr<std::pair<Program*, RunEnd>> delivered(
                static_cast<std::pair<Program*, RunEnd>*>(data));
            delivered->first->deliver_run_end(delivered->second);
            return G_SOURCE_REMOVE;
          },
          delivery);
    });
  }

  void deliver_run_end(const RunEnd& end) {
    const bool focused = gtk_window_is_active(window_.window) == TRUE;
    if (auto notice = notice_for(end, focused, page_language_); notice && application_) {
      application_->notify(*notice);
    }
  }

  // Recordings from outside the page wait for it to listen, however late it boots.
  void give_to_page(const UriListPaths& given, TakenFiles taken = TakenFiles::any) {
    const OpenedRecordings opened = check_recordings(given, taken);
    if (!opened.empty()) {
      bridge_.events()->emit_when_listened(kRecordingsAddedEvent, recordings_added_payload(opened));
    }
  }

  // The single application on the session bus: hand over to an earlier launch and end, or take
  // the place and show the window.
  void take_desktop_place() {
    application_ = std::make_unique<DesktopApplication>(automation_);
    if (application_->is_remote()) {
      application_->hand_over(arguments_.recordings, start_directory_);
      std::fflush(nullptr);
      _exit(0);
    }
    UriListPaths from_command_line;
    for (const auto& argument : arguments_.recordings) {
      if (auto path = resolve_recording_argument(argument, start_directory_)) {
        from_command_line.paths.push_back(std::move(*path));
      } else {
        from_command_line.not_local.push_back(argument);
      }
    }
    give_to_page(from_command_line);
    GtkWindow* window = window_.window;
    // A drop easily carries other files along: it takes recordings only.
    accept_dropped_files(GTK_WIDGET(window), [this](const UriListPaths& given) {
      give_to_page(given, TakenFiles::recordings_only);
    });
    application_->on_open([this, window](const UriListPaths& given) {
      give_to_page(given);
      gtk_window_present(window);
    });
    application_->on_activate([window] { gtk_window_present(window); });
    application_->add_window(window);
    show_main_window(window_);
  }

  const LaunchArguments arguments_;
  const bool automation_;
  const std::string start_directory_;
  // The page's language as it last reported it; Persian, the page's own default, until then.
  UiLanguage page_language_ = UiLanguage::persian;
  MainWindow window_;
  PageBridge bridge_;
  WorkerPool runner_;
  GtkWindowOperations window_operations_;
  const CommandTable commands_;
  std::unique_ptr<DesktopApplication> application_;
};

}  // namespace

int main(int argc, char** argv) {
  LaunchArguments arguments = launch_arguments(argc, argv);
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

  std::string start_directory = text_of(GText{g_get_current_dir()});
  // Never deleted: see Program.
  auto* program = new Program(std::move(arguments), automation, std::move(*key), std::move(start_directory));
  program->start();

  gtk_main();
  // Nothing is torn down: workers and share servers end with the process.
  std::fflush(nullptr);
  _exit(0);
}
