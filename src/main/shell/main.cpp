// zelvan-extractor: the desktop program. No arguments, no configuration: everything is built in.
//
// Start-up, in order: the bridge key from the kernel's random source; the program's state; the
// command table, built on a thread with an 8 MiB stack; GTK; the window with the page; the main
// loop. Any failure before the loop runs is fatal: one line on standard error, exit status 101.
// Closing the window ends the process at once; a running extraction or share is abandoned.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/os_error.h"
#include "main/app_identity.h"
#include "main/app_state.h"
#include "main/bridge_key.h"
#include "main/command_table.h"
#include "main/shell/dialogs.h"
#include "main/shell/fatal.h"
#include "main/shell/main_window.h"
#include "main/shell/page_bridge.h"
#include "main/task_runner.h"

namespace {

using namespace zelvan;

// WebKitWebDriver starts the program with this argument and sets its inspector variable; the
// argument alone (someone typing it) changes nothing.
bool started_by_webdriver(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--automation") != 0) return false;
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return inspector != nullptr && *inspector != '\0';
}

struct ContextBuild {
  std::shared_ptr<AppState> state;
  PageBridge* bridge = nullptr;
  TaskRunner* runner = nullptr;
  std::shared_ptr<GtkWindow*> window;
  std::shared_ptr<const CommandTable> commands;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  std::shared_ptr<GtkWindow*> window = build->window;
  DialogOperations dialogs{
      .pick_source_files = [window](Reply reply) { pick_source_files(*window, std::move(reply)); },
      .pick_output_directory =
          [window](Reply reply) { pick_output_directory(*window, std::move(reply)); },
  };
  build->commands = std::make_shared<const CommandTable>(
      make_command_table(build->state, build->bridge->events(), std::move(dialogs), *build->runner));
  return nullptr;
}

// The context is built on a thread of its own with a generous stack, and joined.
void build_context_on_big_stack(ContextBuild& build) {
  constexpr size_t kStackBytes = 8 * 1024 * 1024;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, build_context, &build);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    fatal_exit("unable to create thread with 8MiB stack: " + os_error_text(status));
  }
  pthread_join(thread, nullptr);
  if (!build.commands) fatal_exit("building the generated application context failed");
}

}  // namespace

int main(int argc, char** argv) {
  const bool automation = started_by_webdriver(argc, argv);

  auto key = make_bridge_key();
  if (!key) fatal_exit("cannot read the random source for the bridge key: " + key.error());

  auto state = std::make_shared<AppState>();
  static PageBridge bridge(std::move(*key));
  static WorkerPool runner;
  ContextBuild build{state, &bridge, &runner, std::make_shared<GtkWindow*>(nullptr), nullptr};
  build_context_on_big_stack(build);
  bridge.set_commands(build.commands);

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

  auto window = open_main_window(bridge, automation);
  if (!window) fatal_exit("error while running the application: " + window.error());
  *build.window = window->window;

  gtk_main();
  // Nothing is torn down: workers and share servers end with the process.
  std::fflush(nullptr);
  _exit(0);
}
