#include "main/launch_arguments.h"

#include <gio/gio.h>

#include <string_view>

#include "main/g_owned.h"

namespace zelvan {

Result<LaunchArguments> parse_launch_arguments(std::span<const char* const> arguments) {
  LaunchArguments parsed;
  bool options_ended = false;
  for (const char* raw : arguments) {
    const std::string_view argument(raw);
    // The size test guards argument[0] and lets "" and a lone "-" through as recordings.
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      parsed.recordings.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--automation") {
      parsed.automation = true;
    } else if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else {
      return Error{"zelvan-extractor: unknown option " + std::string(argument) + "\n" + kUsage};
    }
  }
  return parsed;
}

std::optional<std::string> resolve_recording_argument(const std::string& argument,
                                                      const std::string& start_directory) {
  const GOwned<GFile> file{g_file_new_for_commandline_arg_and_cwd(argument.c_str(), start_directory.c_str())};
  const GText path{g_file_get_path(file.get())};
  if (!path) return std::nullopt;
  return std::string(path.get());
}

}  // namespace zelvan
