// The command line of zelvan-extractor: `zelvan-extractor [RECORDING...]`.
//
//   zelvan-extractor rec_1.ts ../REC_2.TS file:///media/usb/rec_3.ts
//
// Each RECORDING is a path (relative ones are taken from the directory the program was started
// in) or a file: URI, as a file manager's "Open with" may pass. Nothing is checked here: a
// missing file is reported by the page like any other refused recording. "--" ends the options,
// so a recording whose name starts with "-" can still be given; "--automation" is WebKitWebDriver's
// (main.cpp decides whether it counts); any other option is a usage error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace zelvan {

struct LaunchArguments {
  bool automation = false;
  bool help = false;
  std::vector<std::string> recordings;  // as given, in order
};

inline constexpr const char* kUsage =
    "Usage: zelvan-extractor [RECORDING...]\n"
    "Opens the window with the given recordings (MPEG transport-stream files) chosen.\n"
    "\n"
    "  -h, --help   show this help and exit\n";

// `arguments` without the program's own name.
[[nodiscard]] Result<LaunchArguments> parse_launch_arguments(std::span<const char* const> arguments);

// An absolute path for one RECORDING, relative to `start_directory`; "." and ".." are resolved
// by name, links are kept. Empty for a URI that names no local file.
std::optional<std::string> resolve_recording_argument(const std::string& argument,
                                                      const std::string& start_directory);

}  // namespace zelvan
