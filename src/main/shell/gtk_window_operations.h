// The window's operations over GTK: native dialogs and the desktop's handlers, parented to the
// program's window.
//
// The file dialog for recordings: open mode, several files, the one filter "MPEG-TS" (*.ts *.trp
// *.mts *.m2ts), no starting folder; entries that are not local files are dropped. The folder
// dialog: folder mode, one folder; null also when the choice is not a local folder.
//
// Threading: main thread only (see WindowOperations).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "main/window_operations.h"

namespace zelvan {

class GtkWindowOperations final : public WindowOperations {
 public:
  // `window` must outlive this object.
  explicit GtkWindowOperations(GtkWindow* window) : window_(window) {}

  void pick_source_files(Reply reply) override;
  void pick_output_directory(Reply reply) override;
  void show_message(const std::string& message, const std::string& kind, Reply reply) override;
  void focus() override;
  [[nodiscard]] Result<void> open_url(const std::string& url) override;

 private:
  GtkWindow* window_;
};

}  // namespace zelvan
