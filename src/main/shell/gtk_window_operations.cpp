#include "main/shell/gtk_window_operations.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "common/failure_codes.h"
#include "common/utf8_text.h"
#include "main/external_address.h"
#include "main/g_owned.h"
#include "main/recording_files.h"

namespace zelvan {

namespace {

using ordered_json = nlohmann::ordered_json;

// The reply rides on the dialog until its response; the dialog is released there.
struct ChooserCall {
  Reply reply;
  bool folder = false;
};

ordered_json chosen_paths(GtkFileChooser* chooser) {
  ordered_json paths = ordered_json::array();
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    const GOwned<GFile> file{G_FILE(item->data)};   // the list holds one reference to each
    const GText path{g_file_get_path(file.get())};  // null for entries that are not local
    if (path) paths.push_back(path_text(path.get()));
  }
  g_slist_free(files);
  return paths;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  const bool accepted = response == GTK_RESPONSE_ACCEPT;
  if (call->folder) {
    ordered_json answer = nullptr;
    if (accepted) {
      const ordered_json paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
      if (!paths.empty()) answer = paths.front();
    }
    call->reply(std::move(answer));
  } else {
    call->reply(accepted ? chosen_paths(GTK_FILE_CHOOSER(dialog)) : ordered_json::array());
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void add_filter(GtkFileChooser* chooser, const char* name, const std::vector<std::string>& patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const auto& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
}

// The chooser sizes itself from its font (about 1100 x 820 pixels) and from the size it saved
// last; at most the window's size keeps it from covering the desktop around a small window.
void fit_inside(GtkWindow* dialog, GtkWindow* parent) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(parent, &width, &height);
  if (width <= 0 || height <= 0) return;
  GdkGeometry limits{};
  limits.max_width = width;
  limits.max_height = height;
  gtk_window_set_geometry_hints(dialog, nullptr, &limits, GDK_HINT_MAX_SIZE);
  gtk_window_set_default_size(dialog, std::min(width, 700), std::min(height, 560));
}

void run_chooser(GtkWindow* parent, GtkFileChooserAction action, UiLanguage language,
                 const std::string& start_folder, Reply reply) {
  const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const NativeTexts& texts = native_texts(language);
  use_language_direction(language);
  // GTK's own dialog rather than a portal's: its buttons are named here in the page's language
  // (a portal's follow the system's locale) and its size can be held to the window's.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      folder ? texts.choose_folder_title : texts.open_recordings_title, parent, action, texts.cancel_button,
      GTK_RESPONSE_CANCEL, folder ? texts.select_button : texts.open_button, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Never the list of recent files, which is empty on a new computer and where a typed location
  // cannot be chosen: the home folder when nothing better is known.
  std::string start = dialog_start_folder(start_folder, removable_media_roots());
  if (start.empty()) start = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (!folder) {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    add_filter(chooser, texts.recordings_filter, recording_patterns());  // the first is chosen
    add_filter(chooser, texts.all_files_filter, {"*"});
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  fit_inside(GTK_WINDOW(dialog), parent);
  auto* call = new ChooserCall{std::move(reply), folder};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
  gtk_widget_show(dialog);
}

// The response code is ignored because there is nothing to choose: the button, Escape and closing
// the dialog all answer null.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*reply)(ordered_json(nullptr));
}

}  // namespace

// GTK keeps one default direction for the whole process, so each dialog sets it again before it is
// built instead of relying on the previous one.
void use_language_direction(UiLanguage language) {
  gtk_widget_set_default_direction(language == UiLanguage::persian ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

void GtkWindowOperations::pick_source_files(const std::string& start_folder, Reply reply) {
  run_chooser(window_, GTK_FILE_CHOOSER_ACTION_OPEN, *language_, start_folder, std::move(reply));
}

void GtkWindowOperations::pick_output_directory(const std::string& start_folder, Reply reply) {
  run_chooser(window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, *language_, start_folder, std::move(reply));
}

void GtkWindowOperations::show_message(const std::string& message, const std::string& kind, Reply reply) {
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  use_language_direction(*language_);
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), native_texts(*language_).ok_button, GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), native_texts(*language_).message_title);
  if (type == GTK_MESSAGE_ERROR) {
    // GTK 3 no longer draws the message type's icon by itself.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(icon);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  auto* pending = new Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

Result<void> GtkWindowOperations::open_url(const std::string& url) {
  if (!is_openable_external_address(url)) {
    return coded(Error{"Not allowed to open url " + url}, failure_code::kOpenAddress, url);
  }
  GError* error_data = nullptr;
  if (!gtk_show_uri_on_window(window_, url.c_str(), GDK_CURRENT_TIME, &error_data)) {
    const GOwned<GError> error{error_data};
    return coded(Error{error ? error->message : "cannot open " + url}, failure_code::kOpenAddress, url);
  }
  return ok();
}

void GtkWindowOperations::focus() { gtk_window_present(window_); }

}  // namespace zelvan
