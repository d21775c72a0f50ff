#include "main/shell/page_bridge.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "common/failure_codes.h"
#include "main/app_identity.h"
#include "main/bridge_key.h"
#include "main/bridge_protocol.h"
#include "main/command_args.h"
#include "main/shell/webkit_owned.h"

namespace zelvan {

namespace {

// The signal name in attach repeats this word after "::", so the two must change together.
constexpr const char* kChannel = "zelvan";
constexpr const char* kScriptResource = "/media/zelvan/extractor/shell/native_bridge.js";
constexpr std::string_view kKeyPlaceholder = "__ZELVAN_BRIDGE_KEY__";

// One answer on its way to the main thread. The text is already encoded, so the original
// CommandAnswer need not outlive the call that posted it.
struct PendingAnswer {
  PageBridge* bridge;
  WebKitWebView* view;
  uint64_t page;
  int64_t id;
  EncodedAnswer answer;
};

std::string bridge_script(const std::string& key) {
  const GOwned<GBytes> bytes{g_resources_lookup_data(kScriptResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)};
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string script(data, size);
  const size_t at = script.find(kKeyPlaceholder);
  if (at != std::string::npos) {
    script.replace(at, kKeyPlaceholder.size(), nlohmann::json(key).dump());
  }
  return script;
}

// Calls a function of the injected bridge with plain values as arguments: the text arrives in
// the page as a string, never as script source.
void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

}  // namespace

PageBridge::PageBridge(std::string key)
    : key_(std::move(key)), events_(std::make_shared<EventQueue>([this] {
        g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(drain_events), this, nullptr);
      })) {}

void PageBridge::attach(WebKitWebView* view, const CommandTable& commands, WindowOperations& window,
                        UiLanguage& language) {
  view_ = view;
  commands_ = &commands;
  window_ = &window;
  language_ = &language;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string script = bridge_script(key_);
  const std::string own_pages = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {own_pages.c_str(), nullptr};
  const GOwned<WebKitUserScript> user_script{
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr)};
  webkit_user_content_manager_add_script(manager, user_script.get());
  g_signal_connect(manager, "script-message-received::zelvan", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kChannel);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageBridge::on_load_changed(WebKitWebView*, int event, void* self) {
  // Commit is the moment the new document replaces the old one. Earlier load events still belong
  // to the old page, and waiting for the finish would disturb calls the new page has already made.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageBridge*>(self)->page_changed();
}

// A reload counts as a new page too. The counter starts at 1, so the first committed load makes it
// 2.
void PageBridge::page_changed() {
  ++page_;
  events_->reset();
}

void PageBridge::on_script_message(void*, void* result, void* self) {
  auto* bridge = static_cast<PageBridge*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!jsc_value_is_string(value)) return;
  if (!is_own_page_address(webkit_web_view_get_uri(bridge->view_))) return;
  const GText text{jsc_value_to_string(value)};
  bridge->on_message(text.get());
}

Reply PageBridge::reply_for(const std::string& name, int64_t id) {
  const uint64_t page = page_.load();
  return ReplyOnce(name, [this, page, id](const CommandAnswer& answer) { post_answer(page, id, answer); });
}

void PageBridge::on_message(const char* text) {
  auto message = parse_bridge_message(text);
  if (!message || !bridge_key_matches(key_, message->key)) return;
  const Reply reply = reply_for(message->name, message->id);
  const std::string& name = message->name;
  const nlohmann::json& args = message->args;
  using ordered_json = nlohmann::ordered_json;
  switch (classify_operation(name)) {
    case BridgeOperation::command:
      return commands_->invoke(name, args, reply);
    case BridgeOperation::listen: {
      auto event = string_arg(args, name, "event");
      if (!event) return reply(event.error_value());
      auto added = events_->add_listener(*event);
      return reply(null_or_error(added));
    }
    case BridgeOperation::unlisten: {
      auto event = string_arg(args, name, "event");
      if (!event) return reply(event.error_value());
      events_->remove_listener(*event);
      return reply(ordered_json(nullptr));
    }
    case BridgeOperation::open_external: {
      auto url = string_arg(args, name, "url");
      if (!url) return reply(url.error_value());
      return reply(null_or_error(window_->open_url(*url)));
    }
    case BridgeOperation::show_message: {
      auto text_arg = string_arg(args, name, "message");
      if (!text_arg) return reply(text_arg.error_value());
      auto kind = string_arg(args, name, "kind");
      return window_->show_message(*text_arg, kind ? *kind : std::string("info"), reply);
    }
    case BridgeOperation::focus_window:
      window_->focus();
      return reply(ordered_json(nullptr));
    case BridgeOperation::page_language: {
      auto lang = string_arg(args, name, "lang");
      if (!lang) return reply(lang.error_value());
      *language_ = ui_language_from_code(*lang);
      return reply(ordered_json(nullptr));
    }
    case BridgeOperation::not_allowed:
      return reply(coded(Error{"Command " + name + " not allowed by ACL"}, failure_code::kBridge));
  }
}

void PageBridge::post_answer(uint64_t page, int64_t id, const CommandAnswer& answer) {
  auto* pending = new PendingAnswer{this, view_, page, id, encode_answer(answer)};
  g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(deliver_answer), pending, nullptr);
}

int PageBridge::deliver_answer(void* data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  if (pending->page != pending->bridge->page_.load()) return G_SOURCE_REMOVE;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(pending->id)));
  // Plain numbers and texts only: the call takes no booleans.
  g_variant_builder_add(&arguments, "{sv}", "ok", g_variant_new_double(pending->answer.ok ? 1 : 0));
  g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(pending->answer.json.c_str()));
  call_page(pending->view, "window.__zelvanBridge.settle(id, ok, text);", g_variant_builder_end(&arguments));
  return G_SOURCE_REMOVE;
}

// Takes what the queue has gathered and sends it as one text, so several events can cost a single
// call into the page. An empty batch makes no call.
int PageBridge::drain_events(void* self) {
  auto* bridge = static_cast<PageBridge*>(self);
  const std::string batch = bridge->events_->take_batch();
  if (batch.empty() || bridge->view_ == nullptr) return G_SOURCE_REMOVE;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  call_page(bridge->view_, "window.__zelvanBridge.deliver(batch);", g_variant_builder_end(&arguments));
  return G_SOURCE_REMOVE;
}

}  // namespace zelvan
