// Fuzz target: what the page sends over the bridge, and the arguments taken out of it.
//
// Any text either is dropped or parses into a message that says the same when written out and
// parsed again. Every command argument that is asked for comes back as the value the page sent
// or as one of the bridge's own error texts, naming the command and the key. Every answer, the
// page's own strings echoed in error texts included, is valid JSON that the page can parse back
// into what was meant.
//
// Input: a whole invocation text, {"key":...,"id":...,"cmd":...,"args":{...}}. When it is not
// one, but is still JSON, it is used as an argument object on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/bridge_key.h"
#include "main/bridge_protocol.h"
#include "main/command_args.h"
#include "fuzz_check.h"

namespace zelvan {
namespace {

using fuzz::escaped;
using nlohmann::json;

// The argument keys of the command table, and the commands that take them.
constexpr std::pair<std::string_view, std::string_view> kArguments[] = {
    {"start_extraction", "sourcePaths"},
    {"start_extraction", "outputDir"},
    {"start_wifi_share", "outputDir"},
    {"generate_qr", "url"},
    {"open_path", "path"},
    {"read_last_diagnostic_report", "outputDir"},
};

// An answer must parse back, and say what it was given.
void check_answer(const CommandAnswer& answer, const std::string& seen) {
  const EncodedAnswer encoded = encode_answer(answer);
  FUZZ_REQUIRE(encoded.ok == answer.has_value(), seen);
  const auto parsed = nlohmann::ordered_json::parse(encoded.json, nullptr, false);
  FUZZ_REQUIRE(!parsed.is_discarded(), "answer " + escaped(encoded.json) + " is not JSON; " + seen);
  if (answer) {
    FUZZ_REQUIRE(parsed == *answer, "answer " + escaped(encoded.json) + "; " + seen);
  } else {
    // An error is an object whose text is the error's, with its code beside it.
    FUZZ_REQUIRE(parsed.is_object() && parsed.contains("message") && parsed["message"].is_string(), seen);
    FUZZ_REQUIRE(parsed["message"].get<std::string>() == answer.error(),
                 "error " + escaped(encoded.json) + "; " + seen);
    FUZZ_REQUIRE(parsed.value("code", std::string()) == answer.error_value().code,
                 "error " + escaped(encoded.json) + "; " + seen);
  }
}

bool is_error_about(const Error& error, std::string_view command, std::string_view key, const json& args) {
  const auto found = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || found == args.end()) {
    return error.message == "command " + std::string(command) + " missing required key " + std::string(key);
  }
  return error.message.starts_with("invalid args `" + std::string(key) + "` for command `" +
                                   std::string(command) + "`: invalid type: ");
}

void check_arguments(const json& args, const std::string& seen) {
  for (const auto& [command, key] : kArguments) {
    const auto found = args.is_object() ? args.find(key) : args.end();
    const bool present = args.is_object() && found != args.end();
    const std::string asked = std::string(command) + " " + std::string(key) + "; " + seen;

    const Result<std::string> text = string_arg(args, command, key);
    if (text) {
      FUZZ_REQUIRE(present && found->is_string() && *text == found->get<std::string>(), asked);
    } else {
      FUZZ_REQUIRE(!(present && found->is_string()), asked);
      FUZZ_REQUIRE(is_error_about(text.error_value(), command, key, args), text.error() + "; " + asked);
      check_answer(text.error_value(), asked);
    }

    const Result<std::vector<std::string>> list = string_list_arg(args, command, key);
    if (list) {
      FUZZ_REQUIRE(present && found->is_array() && found->size() == list->size(), asked);
      for (size_t i = 0; i < list->size(); ++i) FUZZ_REQUIRE((*found)[i] == (*list)[i], asked);
    } else {
      FUZZ_REQUIRE(is_error_about(list.error_value(), command, key, args), list.error() + "; " + asked);
      check_answer(list.error_value(), asked);
    }
  }
  check_answer(nlohmann::ordered_json(args), seen);
}

void check_message(const BridgeMessage& message, const std::string& seen) {
  FUZZ_REQUIRE(message.args.is_object(), seen);
  // Written out and parsed again, the message says the same.
  const json rewritten = {
      {"key", message.key}, {"id", message.id}, {"cmd", message.name}, {"args", message.args}};
  const auto again = parse_bridge_message(rewritten.dump());
  FUZZ_REQUIRE(again && again->key == message.key && again->id == message.id && again->name == message.name &&
                   again->args == message.args,
               seen);
  FUZZ_REQUIRE(bridge_key_matches(message.key, message.key), seen);
  FUZZ_REQUIRE(
      !bridge_key_matches("00000000000000000000", message.key) || message.key == "00000000000000000000",
      seen);
  const BridgeOperation operation = classify_operation(message.name);
  FUZZ_REQUIRE((operation == BridgeOperation::command) == !message.name.starts_with("plugin:"), seen);
  // The texts that echo the page's own command name.
  check_answer(Error{"Command " + message.name + " not found"}, seen);
  check_answer(Error{"Command " + message.name + " not allowed by ACL"}, seen);
  check_arguments(message.args, seen);
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string seen = "input " + fuzz::escaped(text.substr(0, 400));
  if (const auto message = parse_bridge_message(text)) {
    check_message(*message, seen);
    return 0;
  }
  const json value = json::parse(text, nullptr, false);
  if (!value.is_discarded()) check_arguments(value, seen);
  return 0;
}
