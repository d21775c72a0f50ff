#include "main/command_args.h"

#include <cmath>
#include <cstdio>

#include "common/failure_codes.h"

namespace zelvan {

namespace {

// Quotes a text the way the decoder's messages do: backslash escapes for quotes, backslashes and
// control characters; everything else as it is.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string float_text(double value) {
  // Whole numbers keep one decimal, so 5.0 reads "5.0" and can be told from the integer 5. The
  // bound of 1e16 keeps the text to at most 16 digits, a sign and ".0", which fits the buffer.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

Error wrong_form(std::string_view command, std::string_view key, const nlohmann::json& value,
                 std::string_view expected) {
  return coded(
      Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected)},
      failure_code::kBridge);
}

Result<const nlohmann::json*> lookup(const nlohmann::json& args, std::string_view command,
                                     std::string_view key) {
  if (args.is_object()) {
    const auto found = args.find(key);
    if (found != args.end()) return &*found;
  }
  return coded(Error{"command " + std::string(command) + " missing required key " + std::string(key)},
               failure_code::kBridge);
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  auto value = lookup(args, command, key);
  if (!value) return value.error_value();
  if (!(*value)->is_string()) return wrong_form(command, key, **value, "a string");
  return (*value)->get<std::string>();
}

Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args, std::string_view command,
                                                 std::string_view key) {
  auto value = lookup(args, command, key);
  if (!value) return value.error_value();
  if (!(*value)->is_array()) return wrong_form(command, key, **value, "a sequence");
  std::vector<std::string> list;
  list.reserve((*value)->size());
  for (const auto& element : **value) {
    if (!element.is_string()) return wrong_form(command, key, element, "a string");
    list.push_back(element.get<std::string>());
  }
  return list;
}

std::string optional_string_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return {};
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace zelvan
