#include "main/bridge_protocol.h"

#include "common/os_error.h"

namespace zelvan {

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which fails the object
  // test below.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto key = message.find("key");
  const auto id = message.find("id");
  const auto name = message.find("cmd");
  if (key == message.end() || !key->is_string()) return std::nullopt;
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  if (name == message.end() || !name->is_string()) return std::nullopt;
  BridgeMessage parsed;
  parsed.key = key->get<std::string>();
  parsed.id = id->get<int64_t>();
  parsed.name = name->get<std::string>();
  const auto args = message.find("args");
  // Missing or non-object args become {}, so the invocation still goes ahead and the command
  // itself reports any key it needs.
  parsed.args = (args != message.end() && args->is_object()) ? *args : nlohmann::json::object();
  return parsed;
}

BridgeOperation classify_operation(std::string_view name) {
  // The prefix decides first: an unknown "plugin:" name ends as not_allowed and is never taken for
  // a table command.
  if (!name.starts_with("plugin:")) return BridgeOperation::command;
  if (name == "plugin:event|listen") return BridgeOperation::listen;
  if (name == "plugin:event|unlisten") return BridgeOperation::unlisten;
  if (name == "plugin:opener|open_url") return BridgeOperation::open_external;
  if (name == "plugin:dialog|message") return BridgeOperation::show_message;
  if (name == "plugin:window|set_focus") return BridgeOperation::focus_window;
  if (name == "plugin:window|language") return BridgeOperation::page_language;
  return BridgeOperation::not_allowed;
}

EncodedAnswer encode_answer(const CommandAnswer& answer) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  if (answer) return {true, answer->dump(-1, ' ', false, replace)};
  const Error& error = answer.error_value();
  const nlohmann::ordered_json failure{
      {"message", error.message},
      {"code", error.code},
      {"subject", error.subject},
      {"system_error", os_error_name(error.os_error)},
      {"detail", error.os_error != 0 ? os_error_text(error.os_error) : std::string()},
  };
  return {false, failure.dump(-1, ' ', false, replace)};
}

}  // namespace zelvan
