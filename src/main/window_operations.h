// WindowOperations: everything the page may ask of the program's window. The command table and
// the bridge reach the window only through it, so that both stay free of GTK: the shell
// implements it over GTK (shell/gtk_window_operations.h), the tests with fakes.
//
// Threading: main thread only. The dialogs and the message return at once and answer their Reply
// later, from a main-loop callback, so the loop is never blocked while the user decides.
#pragma once

#include <string>

#include "common/result.h"
#include "main/command_reply.h"

namespace zelvan {

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  // Answers the chosen recordings' paths as texts in the dialog's order, [] when cancelled.
  // `start_folder`: where the dialog opens ("" for the dialog's own choice; see
  // dialog_start_folder in recording_files.h).
  virtual void pick_source_files(const std::string& start_folder, Reply reply) = 0;

  // Answers the chosen folder's path as a text, null when cancelled.
  virtual void pick_output_directory(const std::string& start_folder, Reply reply) = 0;

  // A message box with one OK button; `kind` "error" or "warning" gives it that look, anything
  // else is information. Answers null once it is closed.
  virtual void show_message(const std::string& message, const std::string& kind, Reply reply) = 0;

  // Brings the window to the front with the input focus.
  virtual void focus() = 0;

  // Opens a web, mail or telephone address in the desktop's handler, and refuses any other
  // (external_address.h): the page must not reach local files or programs this way.
  [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace zelvan
