// Taking a command's arguments out of the page's argument object, with the bridge's own error
// texts:
//   missing key   "command start_extraction missing required key outputDir"
//   wrong form    "invalid args `sourcePaths` for command `start_extraction`: invalid type:
//                  string \"a.ts\", expected a sequence"
// Keys a command does not know are ignored. A non-object argument value counts as an empty one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace zelvan {

[[nodiscard]] Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                             std::string_view key);

[[nodiscard]] Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args,
                                                               std::string_view command,
                                                               std::string_view key);

// An optional text: its value, or "" when the key is missing or holds anything but a text.
std::string optional_string_arg(const nlohmann::json& args, std::string_view key);

// How the JSON decoder names a value it did not expect: `string "a.ts"`, `integer \`5\``, `null`,
// `sequence`, `map`, `boolean \`true\``, `floating point \`1.5\``.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace zelvan
