// zelvan-extract: one extraction session from a terminal, through the same start_extraction call
// that the window's command makes (same ordering, probe, events, files, session log and report).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "extractor/extraction_control.h"
#include "extractor/recording_check.h"
#include "logging/extraction_commands.h"
#include "zelvan_extract_args.h"
#include "zelvan_extract_emitter.h"
#include "zelvan_extract_text.h"

namespace {

constexpr int kExitFinished = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The running session's cancel flag, for the signal handler. A lock-free atomic store is safe
// in a handler.
std::atomic<bool>* g_cancel_flag = nullptr;

extern "C" void request_cancel(int) {
  if (g_cancel_flag) g_cancel_flag->store(true);
}

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "zelvan-extract: %s\nTry 'zelvan-extract --help' for more information.\n",
               problem.c_str());
  return kExitUsage;
}

int input_error(const std::string& problem) {
  std::fprintf(stderr, "zelvan-extract: %s\n", problem.c_str());
  return kExitUsage;
}

// Problems the session would only meet half-way (after writing files and a session log) are
// refused before anything starts.
std::optional<std::string> check_inputs(const zelvan::cli::ExtractOptions& options) {
  struct stat info {};
  if (::stat(options.output_dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    return "the output path is not a folder: " + options.output_dir;
  }
  for (const std::string& recording : options.recordings) {
    const std::string prefix = "cannot read recording " + recording + ": ";
    if (::stat(recording.c_str(), &info) != 0) return prefix + zelvan::os_error_text(errno);
    // The window refuses these with the same text (start_extraction checks them too); opening a
    // named pipe here would wait for a writer.
    if (!S_ISREG(info.st_mode)) return zelvan::not_a_regular_file(recording).message;
    const int fd = ::open(recording.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return prefix + zelvan::os_error_text(errno);
    ::close(fd);
  }
  return std::nullopt;
}

void set_cancel_signals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int run(const zelvan::cli::ExtractOptions& options) {
  if (auto problem = check_inputs(options)) return input_error(*problem);

  auto control = std::make_shared<zelvan::ExtractionControl>();
  std::FILE* progress_out = (!options.events && ::isatty(STDERR_FILENO)) ? stderr : nullptr;
  auto emitter = std::make_shared<zelvan::cli::ExtractEmitter>(
      options.events, stdout, progress_out, [control] { zelvan::cancel_extraction(*control); });

  // A reader that goes away must not kill the run half-way: a failed write is noticed instead.
  ::signal(SIGPIPE, SIG_IGN);
  // Signals stay blocked until the worker has started with a cleared flag, so that an early
  // Ctrl-C is not wiped out by start_extraction; the worker inherits the block and never sees
  // them. SA_RESETHAND: a second Ctrl-C ends the program at once.
  g_cancel_flag = &control->cancel_flag;
  struct sigaction action {};
  action.sa_handler = request_cancel;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  set_cancel_signals(true);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  zelvan::ExtractionRequest request;
  request.sources.assign(options.recordings.begin(), options.recordings.end());
  request.output_dir = options.output_dir;
  request.single_copy = options.single_copy;
  request.read_again = options.reread;
  auto started = zelvan::start_extraction(control, zelvan::with_state_key(std::move(request)),
                                          zelvan::diagnostic_recording(emitter));
  set_cancel_signals(false);
  if (!started) {
    std::fprintf(stderr, "zelvan-extract: %s\n", started.error().c_str());
    return kExitFailed;
  }

  const zelvan::cli::FinalOutcome outcome = emitter->wait_for_final_event();
  zelvan::wait_until_idle(*control);

  if (!outcome.finished) {
    std::fprintf(stderr, "zelvan-extract: %s\n", outcome.failure.c_str());
    return kExitFailed;
  }
  if (outcome.events_write_error != 0) {
    std::fprintf(stderr, "zelvan-extract: could not write the events to standard output: %s\n",
                 zelvan::os_error_text(outcome.events_write_error).c_str());
    return kExitFailed;
  }
  if (!options.events) {
    const std::string summary =
        zelvan::cli::format_summary(*outcome.finished, outcome.report_path, options.verbose, outcome.notes);
    std::fputs(summary.c_str(), stdout);
  }
  // An error of the output folder stopped the run early: the report is written, but it failed.
  const bool stopped = outcome.finished->end_state == "output-failed";
  if (stopped) std::fprintf(stderr, "zelvan-extract: %s\n", outcome.finished->stop_message.c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zelvan-extract: could not write to standard output: %s\n",
                 zelvan::os_error_text(errno).c_str());
    return kExitFailed;
  }
  return stopped ? kExitFailed : kExitFinished;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = zelvan::cli::parse_extract_arguments(args);
  if (std::holds_alternative<zelvan::cli::ShowHelp>(parsed)) {
    std::fputs(zelvan::cli::extract_help_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitFinished : kExitFailed;
  }
  if (std::holds_alternative<zelvan::cli::ShowVersion>(parsed)) {
    std::printf("zelvan-extract %s\n", ZELVAN_VERSION);
    return std::fflush(stdout) == 0 ? kExitFinished : kExitFailed;
  }
  if (const auto* error = std::get_if<zelvan::cli::UsageError>(&parsed)) return usage_error(error->problem);
  return run(std::get<zelvan::cli::ExtractOptions>(parsed));
}
