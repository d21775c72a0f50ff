// The command line of zelvan-extract:
//   zelvan-extract [--events] [--single-copy] [--reread] [--verbose] -o OUTPUT_DIR RECORDING...
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace zelvan::cli {

struct ExtractOptions {
  bool events = false;       // print every event as its compact JSON line on standard output
  bool single_copy = false;  // the session's single-copy rule instead of assembling from all copies
  bool verbose = false;      // the summary adds the packet and recovery counters
  bool reread = false;       // read the recordings an earlier run into the folder read already
  std::string output_dir;
  std::vector<std::string> recordings;
};

struct ShowHelp {};
struct ShowVersion {};
// A command line that makes no sense; `problem` is one line without the program name.
struct UsageError {
  std::string problem;
};

using ParsedCommandLine = std::variant<ExtractOptions, ShowHelp, ShowVersion, UsageError>;

// `args` excludes the program name. "--" ends the options; "-" alone is a recording name.
ParsedCommandLine parse_extract_arguments(const std::vector<std::string>& args);

// The --help text.
std::string extract_help_text();

}  // namespace zelvan::cli
