// zelvan-extractor: the desktop program. No arguments, no configuration: everything is built in.
//
// Start-up, in order: the bridge key from the kernel's random source; GTK; the window and its
// view; the program's state and the command table, which reach the window through its
// operations; the bridge; the page; the main loop. Any failure before the loop runs is fatal: one
// line on standard error, exit status 101. Closing the window ends the process at once; a
// running extraction or share is abandoned.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "main/app_identity.h"
#include "main/app_state.h"
#include "main/bridge_key.h"
#include "main/command_table.h"
#include "main/shell/fatal.h"
#include "main/shell/gtk_window_operations.h"
#include "main/shell/main_window.h"
#include "main/shell/page_bridge.h"
#include "main/task_runner.h"

namespace {

// WebKitWebDriver starts the program with this argument and sets its inspector variable; the
// argument alone (someone typing it) changes nothing.
bool started_by_webdriver(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--automation") != 0) return false;
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return inspector != nullptr && *inspector != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvan;
  const bool automation = started_by_webdriver(argc, argv);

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

  auto window = open_main_window(automation);
  if (!window) fatal_exit("error while running the application: " + window.error());

  // Everything below lives until _exit: workers may still use it while the process ends.
  PageBridge bridge(std::move(*key));
  WorkerPool runner;
  GtkWindowOperations window_operations(window->window);
  const CommandTable commands =
      make_command_table(std::make_shared<AppState>(), bridge.events(), window_operations, runner);
  bridge.attach(window->view, commands, window_operations);
  show_main_window(*window);

  gtk_main();
  // Nothing is torn down: workers and share servers end with the process.
  std::fflush(nullptr);
  _exit(0);
}
