#include "main/shell/gtk_window_operations.h"

#include <memory>
#include <string>
#include <vector>
#include <utility>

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
    const GOwned<GFile> file{G_FILE(item->data)};  // the list holds one reference to each
    const GText path{g_file_get_path(file.get())};  // null for entries that are not local
    if (path) paths.push_back(path_text(path.get()));
  }
  g_slist_free(files);
  return paths;
}

void on_chooser_response(GtkNativeDialog* dialog_data, gint response, gpointer data) {
  const std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  const GOwned<GtkNativeDialog> dialog{dialog_data};  // the reference run_chooser made
  const bool accepted = response == GTK_RESPONSE_ACCEPT;
  if (call->folder) {
    ordered_json answer = nullptr;
    if (accepted) {
      const ordered_json paths = chosen_paths(GTK_FILE_CHOOSER(dialog.get()));
      if (!paths.empty()) answer = paths.front();
    }
    call->reply(std::move(answer));
  } else {
    call->reply(accepted ? chosen_paths(GTK_FILE_CHOOSER(dialog.get())) : ordered_json::array());
  }
  gtk_native_dialog_destroy(dialog.get());
}

void add_filter(GtkFileChooser* chooser, const char* name, const std::vector<std::string>& patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const auto& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
}

void run_chooser(GtkWindow* parent, GtkFileChooserAction action, UiLanguage language, Reply reply) {
  const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const NativeTexts& texts = native_texts(language);
  use_language_direction(language);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      folder ? texts.choose_folder_title : texts.open_recordings_title, parent, action,
      folder ? texts.select_button : texts.open_button, texts.cancel_button);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!folder) {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    add_filter(chooser, texts.recordings_filter, recording_patterns());  // the first is chosen
    add_filter(chooser, texts.all_files_filter, {"*"});
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* call = new ChooserCall{std::move(reply), folder};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*reply)(ordered_json(nullptr));
}

}  // namespace

void use_language_direction(UiLanguage language) {
  gtk_widget_set_default_direction(language == UiLanguage::persian ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

void GtkWindowOperations::pick_source_files(Reply reply) {
  run_chooser(window_, GTK_FILE_CHOOSER_ACTION_OPEN, *language_, std::move(reply));
}

void GtkWindowOperations::pick_output_directory(Reply reply) {
  run_chooser(window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, *language_, std::move(reply));
}

void GtkWindowOperations::show_message(const std::string& message, const std::string& kind,
                                       Reply reply) {
  const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  use_language_direction(*language_);
  GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), native_texts(*language_).ok_button, GTK_RESPONSE_OK);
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
    return Error{"Not allowed to open url " + url};
  }
  GError* error_data = nullptr;
  if (!gtk_show_uri_on_window(window_, url.c_str(), GDK_CURRENT_TIME, &error_data)) {
    const GOwned<GError> error{error_data};
    return Error{error ? error->message : "cannot open " + url};
  }
  return ok();
}

void GtkWindowOperations::focus() { gtk_window_present(window_); }

}  // namespace zelvan
