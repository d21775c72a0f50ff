#include "main/shell/gtk_window_operations.h"

#include <memory>
#include <utility>

#include "common/utf8_text.h"
#include "main/external_address.h"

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
    char* path = g_file_get_path(G_FILE(item->data));  // null for entries that are not local
    if (path != nullptr) paths.push_back(path_text(path));
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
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
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

void run_chooser(GtkWindow* parent, GtkFileChooserAction action, Reply reply) {
  const bool folder = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  // GTK has no default title of its own; these are the titles such choosers conventionally show.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      folder ? "Select Folder" : "Open File", parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!folder) {
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "MPEG-TS");
    for (const char* pattern : {"*.ts", "*.trp", "*.mts", "*.m2ts"}) {
      gtk_file_filter_add_pattern(filter, pattern);
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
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

void GtkWindowOperations::pick_source_files(Reply reply) {
  run_chooser(window_, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(reply));
}

void GtkWindowOperations::pick_output_directory(Reply reply) {
  run_chooser(window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(reply));
}

void GtkWindowOperations::show_message(const std::string& message, const std::string& kind,
                                       Reply reply) {
  const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_OK, "%s", message.c_str());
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
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window_, url.c_str(), GDK_CURRENT_TIME, &error)) {
    Error failed{error != nullptr ? error->message : "cannot open " + url};
    g_clear_error(&error);
    return failed;
  }
  return ok();
}

void GtkWindowOperations::focus() { gtk_window_present(window_); }

}  // namespace zelvan
