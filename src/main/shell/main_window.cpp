#include "main/shell/main_window.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "main/app_identity.h"
#include "main/asset_table.h"
#include "main/g_owned.h"
#include "main/shell/asset_scheme.h"
#include "main/shell/gtk_window_operations.h"
#include "main/shell/webkit_owned.h"

namespace zelvan {

namespace {

constexpr const char* kIconResource = "/media/zelvan/extractor/icons/32x32.png";

std::string app_directory(const char* base) {
  return text_of(GText{g_build_filename(base, kApplicationId, nullptr)});
}

bool opens_in_desktop_handler(const char* uri) {
  if (uri == nullptr) return false;
  const std::string name = text_of(GText{g_uri_parse_scheme(uri)});
  return name == "http" || name == "https" || name == "mailto" || name == "tel";
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (opens_in_desktop_handler(uri)) {
      GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
      gtk_show_uri_on_window(GTK_WINDOW(toplevel), uri, GDK_CURRENT_TIME, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_own_page_address(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// No new views, whatever the page asks.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The dialog's reference rides on the native dialog until its response.
void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  const GOwned<WebKitScriptDialog> dialog{static_cast<WebKitScriptDialog*>(data)};
  if (webkit_script_dialog_get_dialog_type(dialog.get()) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog.get(), response == GTK_RESPONSE_OK);
  }
  webkit_script_dialog_close(dialog.get());
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// alert and confirm as native dialogs that do not block the main loop; prompt and the
// before-unload question keep WebKit's own.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer language_data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  const UiLanguage language = *static_cast<const UiLanguage*>(language_data);
  const NativeTexts& texts = native_texts(language);
  use_language_direction(language);
  GtkWidget* widget = gtk_message_dialog_new(
      GTK_WINDOW(toplevel), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(widget), texts.cancel_button, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget), texts.ok_button, GTK_RESPONSE_OK);
  g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response),
                   webkit_script_dialog_ref(dialog));
  gtk_widget_show(widget);
  return TRUE;
}

bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      return true;
    default:
      return false;
  }
}

// Connected to the window, which receives keys before it forwards them to the focused view. TRUE
// stops Ctrl with a zoom key there, while Ctrl+C and plain typing continue to the page.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 && is_zoom_key(event->keyval);
}

// Swallows the wheel only while Ctrl is held; ordinary scrolling returns FALSE and reaches the
// page.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

// Automation: the driver's session drives this window's view and ends the program when it goes.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer view) {
  // Hands over the view that already exists instead of making another, so the driver works on the
  // window the user would see.
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_will_close(WebKitAutomationSession*, gpointer) { gtk_main_quit(); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  const GOwned<WebKitApplicationInfo> info{webkit_application_info_new()};
  webkit_application_info_set_name(info.get(), kApplicationId);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(kAppVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), view);
  g_signal_connect(session, "will-close", G_CALLBACK(on_automation_will_close), nullptr);
}

}  // namespace

Result<MainWindow> open_main_window(bool automation, const UiLanguage& language) {
  const std::string data_dir = app_directory(g_get_user_data_dir());
  const std::string cache_dir = app_directory(g_get_user_cache_dir());
  const GOwned<WebKitWebsiteDataManager> data{webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr)};
  // The view holds the context from here on; this reference goes at the end of this function.
  const GOwned<WebKitWebContext> context{webkit_web_context_new_with_website_data_manager(data.get())};
  if (!context) return Error{"the web view's context could not be created"};
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context.get());

  // One light page: software rendering paints it everywhere (also where GPU buffers cannot be
  // shared, which leaves an accelerated view blank) and spares the GL context's memory.
  const GOwned<WebKitSettings> settings{webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr)};
  const GOwned<WebKitUserContentManager> content{webkit_user_content_manager_new()};
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings.get(), "user-content-manager",
      content.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  if (view_widget == nullptr) return Error{"the web view could not be created"};
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);

  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), view);
  } else {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), const_cast<UiLanguage*>(&language));
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  // The view takes no drops at all, so a drop can never navigate it: files dropped on the window
  // go to the window itself (window_drop.h).
  gtk_drag_dest_unset(view_widget);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_widget == nullptr) return Error{"the window could not be created"};
  GtkWindow* window = GTK_WINDOW(window_widget);
  gtk_widget_set_name(window_widget, kWindowLabel);
  gtk_window_set_role(window, kWindowLabel);
  gtk_window_set_title(window, "");
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  if (const GOwned<GdkPixbuf> icon{gdk_pixbuf_new_from_resource(kIconResource, nullptr)}) {
    gtk_window_set_icon(window, icon.get());
  }
  g_signal_connect(window_widget, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(window_widget, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  return MainWindow{window, view};
}

// The start page goes to the view with the load, under its own address: the web process parses
// it as soon as it is up instead of first asking the scheme handler for it, a round trip through
// this thread that the page's first answer waited for. Its origin, storage and address are those
// of zelvan://app/index.html all the same; its other files, and a reload, come through the handler.
void start_loading(const MainWindow& window) {
  const GOwned<GBytes> page{lookup_asset("/index.html")};
  if (!page) {
    webkit_web_view_load_uri(window.view, kStartPage);
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(page.get(), &size));
  const std::string html(data, size);
  webkit_web_view_load_html(window.view, html.c_str(), kStartPage);
}

void show_main_window(const MainWindow& window) {
  gtk_widget_show_all(GTK_WIDGET(window.window));
  gtk_window_present(window.window);
}

}  // namespace zelvan
