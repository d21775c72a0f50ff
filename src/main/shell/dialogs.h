// The native dialogs and the desktop's handlers, parented to the program's window.
//
// Threading: main thread only. None of them blocks the main loop: each shows its dialog and
// answers from the dialog's response callback.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "common/result.h"
#include "main/command_reply.h"

namespace zelvan {

// Open mode, several files, the one filter "MPEG-TS" (*.ts *.trp *.mts *.m2ts), no title of our
// own, no starting folder. Answers the chosen local paths as text in the dialog's order (entries
// that are not local files dropped), [] when cancelled.
void pick_source_files(GtkWindow* parent, Reply reply);

// Folder mode, one folder. Answers its path as text, null when cancelled or not a local folder.
void pick_output_directory(GtkWindow* parent, Reply reply);

// A message dialog with one OK button and the error icon for kind "error" (information
// otherwise); answers null once it is closed.
void show_message(GtkWindow* parent, const std::string& message, const std::string& kind,
                  Reply reply);

// Opens a web, mail or telephone address with the desktop's default handler. Refuses every
// address outside is_openable_external_address.
[[nodiscard]] Result<void> open_external(GtkWindow* parent, const std::string& address);

// Brings the window to the front and gives it the input focus.
void focus_window(GtkWindow* window);

}  // namespace zelvan
