// The window's operations over GTK: native dialogs and the desktop's handlers, parented to the
// program's window.
//
// The file dialog for recordings: open mode, several files, the filter "MPEG-TS" (.ts .trp .mts
// .m2ts in any case, as receivers write REC_1.TS) chosen first and "All files" beside it,
// opening in the folder the page asks for (the last recordings') or on removable media; entries
// that are not local files are dropped. The folder dialog: folder mode, one folder; null also
// when the choice is not a local folder.
//
// Both are GTK's own chooser dialog, never larger than the program's window. Every dialog is
// titled, labelled and laid out (right to left for Persian) in the page's language at the moment
// it opens; its buttons carry the page's words, whatever the system's locale.
//
// Threading: main thread only (see WindowOperations).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "main/native_texts.h"
#include "main/window_operations.h"

namespace zelvan {

// Lays out the dialogs made from now on right to left for Persian, left to right for English.
void use_language_direction(UiLanguage language);

class GtkWindowOperations final : public WindowOperations {
 public:
  // `window` and `language` must outlive this object.
  GtkWindowOperations(GtkWindow* window, const UiLanguage& language)
      : window_(window), language_(&language) {}

  void pick_source_files(const std::string& start_folder, Reply reply) override;
  void pick_output_directory(const std::string& start_folder, Reply reply) override;
  void show_message(const std::string& message, const std::string& kind, Reply reply) override;
  void focus() override;
  [[nodiscard]] Result<void> open_url(const std::string& url) override;

 private:
  GtkWindow* window_;
  const UiLanguage* language_;
};

}  // namespace zelvan
