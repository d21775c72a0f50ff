// What travels between the page's nativeBridge and native code.
//
// Page to native, one text per invocation over the "zelvan" script-message channel:
//   {"key":"<20 Z85 chars>","id":7,"cmd":"start_extraction","args":{...}}
// Names starting with "plugin:" are the shell's own operations (listen, openExternal, ...); every
// other name goes to the command table.
//
// Native to page: an answer is settle(id, ok, text) where text is JSON (the result, or the error
// as an object: {"message", "code", "subject", "system_error", "detail"}, see failure_codes.h
// and the failed event); events arrive in batches, see EventQueue. The page parses both with
// JSON.parse: nothing native ever becomes script source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/command_reply.h"

namespace zelvan {

struct BridgeMessage {
  std::string key;
  int64_t id = 0;
  std::string name;
  nlohmann::json args;  // an object; {} when the page sent none
};

// Empty for anything that is not a well-formed invocation (it is dropped without an answer, as
// there is nothing to answer to).
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

enum class BridgeOperation {
  command,        // the command table
  listen,         // plugin:event|listen        {event}
  unlisten,       // plugin:event|unlisten      {event}
  open_external,  // plugin:opener|open_url     {url}
  show_message,   // plugin:dialog|message      {message, kind}
  focus_window,   // plugin:window|set_focus
  page_language,  // plugin:window|language     {lang}: the bridge script reports the page's language
  not_allowed,    // any other plugin: name -> "Command <name> not allowed by ACL"
};

BridgeOperation classify_operation(std::string_view name);

struct EncodedAnswer {
  bool ok = false;
  std::string json;  // the result, or the error as a JSON object (its text under "message")
};

// Text that is not valid UTF-8 is sent with U+FFFD in its place rather than failing the answer.
EncodedAnswer encode_answer(const CommandAnswer& answer);

}  // namespace zelvan
