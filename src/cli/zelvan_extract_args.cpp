/*
 * Turns the argument list into options, a help or version request, or a usage error, without
 * touching the file system. One pass from left to right sorts arguments into flags, the output
 * folder and recordings, and the first help, version or faulty argument ends it at once. Whether a
 * folder and a recording were given is checked only after the pass, since options and recordings
 * may come in any order.
 */
#include "zelvan_extract_args.h"

#include <optional>

namespace zelvan::cli {

ParsedCommandLine parse_extract_arguments(const std::vector<std::string>& args) {
  // A bare call gets the whole usage line instead of the narrower message about the missing
  // folder.
  if (args.empty())
    return UsageError{
        "usage: zelvan-extract [--events] [--single-copy] [--reread] [--verbose] -o OUTPUT_DIR RECORDING..."};
  ExtractOptions options;
  bool have_output = false;
  // Set by "--": after it even a name with a leading dash is a recording, so "-o out -- -a.ts"
  // gives the recording "-a.ts".
  bool options_ended = false;
  // Shared by every spelling of the output option, so that "-o a --output=b" is refused like "-o a
  // -o b". Empty values are refused too, so returned options hold a non-empty output_dir.
  auto set_output = [&](const std::string& value) -> std::optional<UsageError> {
    if (have_output) return UsageError{"the output folder is given more than once"};
    if (value.empty()) return UsageError{"the output folder is empty"};
    options.output_dir = value;
    have_output = true;
    return std::nullopt;
  };
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    // An empty argument counts as a recording as well; it is kept in the list, and the caller's
    // check of the inputs deals with it.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      options.recordings.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "-h" || arg == "--help") {
      // Returns before the checks at the end, so "--help" works without a folder or recordings. An
      // earlier fault still wins: "--bogus --help" is a usage error.
      return ShowHelp{};
    } else if (arg == "--version") {
      return ShowVersion{};
    } else if (arg == "--events") {
      options.events = true;
    } else if (arg == "--single-copy") {
      options.single_copy = true;
    } else if (arg == "--reread") {
      options.reread = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "-o" || arg == "--output") {
      if (k + 1 >= args.size()) return UsageError{"option '" + arg + "' needs a folder"};
      // The increment consumes the value, so the loop doesn't see it again. It is taken as it
      // stands, even with a leading dash: "-o --events" names a folder "--events" and leaves
      // events off.
      if (auto problem = set_output(args[++k])) return *problem;
    } else if (arg.starts_with("--output=")) {
      // 9 is the length of "--output=". With nothing after the sign the value is empty, and
      // set_output refuses it.
      if (auto problem = set_output(arg.substr(9))) return *problem;
    } else if (arg.starts_with("-o")) {
      // The joined form: "-oout" gives "out". It has to come after the exact "-o" test, or a lone
      // "-o" would land here with an empty value instead of taking the next argument.
      if (auto problem = set_output(arg.substr(2))) return *problem;
    } else {
      return UsageError{"unknown option '" + arg + "'"};
    }
  }
  // With both missing, the folder is the one reported.
  if (!have_output) return UsageError{"missing the output folder (-o OUTPUT_DIR)"};
  if (options.recordings.empty()) return UsageError{"no recordings given"};
  return options;
}

// A raw string, printed as it stands, with its own final line break. A closing parenthesis
// directly followed by a double quote would end the literal early. The options and exit statuses
// it lists are set elsewhere, in the parser and in main, and have to be kept in step by hand.
std::string extract_help_text() {
  return R"(Usage: zelvan-extract [--events] [--single-copy] [--reread] [--verbose] -o OUTPUT_DIR RECORDING...

Recover the files of a Zelvan Media data broadcast from MPEG transport-stream
recordings, the way the Zelvan Extractor window does.

The recordings are read as one stream in natural name order (rec_2.ts before
rec_10.ts), whatever order they are given in, so the parts of a split recording
can be given together. Each recovered file is written into OUTPUT_DIR (created
if missing) under the name the broadcast gives it; a file still being written
ends in ".zelvan-part". A file the broadcast sends several times is rebuilt
from all of its copies, so that a piece one copy lost is taken from another.
A later run into the same OUTPUT_DIR goes on from there: a file left incomplete
is completed from the new recordings' copies together with the earlier ones
(its state is kept beside it, in a ".zelvan-state" file, until it is complete),
a complete file is not written again, and a recording that an earlier run read
to its end is recognised by its content and skipped.
At the end a report, zelvan-extraction-report.json, is left in OUTPUT_DIR, and
the session log and a copy of the report go to the diagnostic log folder:
$XDG_STATE_HOME/ZelvanExtractor/logs, else $HOME/.local/state/ZelvanExtractor/logs,
else ${TMPDIR:-/tmp}/ZelvanExtractor/logs (the 30 newest sessions are kept).

Options:
  -o, --output OUTPUT_DIR  the folder that receives the files (required)
      --events             print every event of the run on standard output as
                           one line of compact JSON, exactly as the session log
                           holds it; no progress line and no summary then
      --single-copy        keep the single best copy of each file instead of
                           rebuilding each file from all of its copies
      --reread             read every recording again, also those an earlier
                           run into OUTPUT_DIR read to their end
      --verbose            add the packet and recovery counters to the summary
                           (the report holds them in any case)
  -h, --help               show this help and exit
      --version            show the version and exit

Without --events, a progress line (percent, bytes read of the total, speed,
current file) is shown on standard error when it is a terminal, and a short
summary (files, incomplete and repaired files, files completed from earlier
recordings, recordings skipped, time, data read, the names of up to ten
incomplete files, report path) is printed on standard output at the
end. A run that finds no file at all says so; it still ends with status 0.
Sizes are decimal: 1 kB is 1000 bytes, as desktop file managers count them.

Ctrl-C (SIGINT) or SIGTERM stops the run in order: the file being written is
kept, marked incomplete, and the run finishes with end state "cancelled". A
second Ctrl-C ends the program at once.

Exit status:
  0  the run finished (a cancelled run too)
  1  the run failed (the reason is printed on standard error), or standard
     output could not be written
  2  the command line was wrong: an unknown option, no output folder, no
     recordings, an output path that is not a folder, or a recording that
     cannot be read; nothing is written then
)";
}

}  // namespace zelvan::cli
