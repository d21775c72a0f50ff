// zelvan-share DIR: shares a folder over Wi-Fi the way the window's "Share over Wi-Fi" does, and
// shows the address as text and as a QR code until it is stopped with Ctrl+C or SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/zelvan_share_terminal_qr.h"
#include "wifi_share/share_control.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: zelvan-share [--lang fa|en] DIR\n"
    "\n"
    "Shares the files of the folder DIR with phones and computers on the same local network.\n"
    "Prints the share address (the first line of output), then the address as a QR code to scan\n"
    "with a phone's camera. The address carries an access key that changes at every start.\n"
    "Serves on the first free port of 8080 to 8084 until Ctrl+C or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --lang fa|en  the language of the pages the phones see: fa (Persian, the default) or en\n"
    "                (English); each phone can switch on the page\n"
    "  -h, --help    show this help and exit\n"
    "\n"
    "Exit status: 0 after a stop, 1 when DIR is not a folder or sharing cannot start, 2 on a usage\n"
    "error.\n";

int usage_error(std::string_view problem) {
  std::cerr << "zelvan-share: " << problem << "\n"
            << "Try 'zelvan-share --help' for more information.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  bool have_folder = false;
  bool options_done = false;
  zelvan::PageLanguage language = zelvan::PageLanguage::kPersian;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_done && (argument == "--lang" || argument.starts_with("--lang="))) {
      std::string_view code;
      if (argument == "--lang") {
        if (i + 1 >= argc) return usage_error("option '--lang' needs fa or en");
        code = argv[++i];
      } else {
        code = argument.substr(7);
      }
      const auto chosen = zelvan::page_language_from_code(code);
      if (!chosen) return usage_error("unknown language '" + std::string(code) + "' (fa or en)");
      language = *chosen;
      continue;
    }
    if (!options_done && (argument == "-h" || argument == "--help")) {
      std::cout << kUsage;
      return 0;
    }
    if (!options_done && argument == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && argument.size() > 1 && argument[0] == '-') {
      return usage_error("unknown option '" + std::string(argument) + "'");
    }
    if (have_folder) return usage_error("only one folder can be shared");
    folder = argument;
    have_folder = true;
  }
  if (!have_folder) return usage_error("missing the folder to share");

  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::cerr << "zelvan-share: '" << folder << "' is not a folder\n";
    return 1;
  }

  // Taken by sigwait below; blocked before any thread starts so that no server thread gets them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zelvan::ShareControl control;
  const zelvan::Result<zelvan::WifiShareState> state = control.start(folder, language);
  if (!state) {
    std::cerr << "zelvan-share: could not start sharing: " << state.error() << "\n";
    return 1;
  }

  const std::string url = state->url.value_or("");
  std::cout << url << "\n";
  if (auto drawing = zelvan::draw_terminal_qr(url, isatty(STDOUT_FILENO) == 1)) std::cout << *drawing;
  if (url.starts_with("http://127.0.0.1:")) {
    std::cout << "No local network found: this address works only on this computer. Ctrl+C stops sharing.\n";
  } else {
    std::cout << "Scan the code or open the address on a device on the same network. Ctrl+C stops sharing.\n";
  }
  std::cout.flush();

  int received = 0;
  sigwait(&stop_signals, &received);
  (void)control.stop();
  // Downloads still in progress on the stopped server's threads end with the process: leave
  // without waiting for them, and without running the libraries' exit handlers underneath them.
  std::cout.flush();
  std::_Exit(0);
}
