// The stable codes of the failures that reach the window's page: the page words each of them in
// both its languages (a test there reads this list), with the subject (a file, an address) and the
// system's error (its name, such as "ENOSPC") beside it. A code names what failed, never why: the
// why is the system's error number that travels with it.
//
// Threading: constants only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace zelvan::failure_code {

// Starting a run.
inline constexpr std::string_view kNoSources = "no_sources";
inline constexpr std::string_view kAlreadyRunning = "already_running";
inline constexpr std::string_view kRecordingNotFile = "recording_not_file";
inline constexpr std::string_view kThreadStart = "thread_start";
// The recordings, while a run reads them.
inline constexpr std::string_view kRecordingOpen = "recording_open";
inline constexpr std::string_view kRecordingRead = "recording_read";
// The output folder, while a run writes it.
inline constexpr std::string_view kOutputDirectory = "output_directory";
inline constexpr std::string_view kOutputCreate = "output_create";
inline constexpr std::string_view kOutputWrite = "output_write";
inline constexpr std::string_view kOutputFlush = "output_flush";
inline constexpr std::string_view kOutputFinalize = "output_finalize";
// Sharing over the local network.
inline constexpr std::string_view kShareNoPort = "share_no_port";
inline constexpr std::string_view kShareBind = "share_bind";
inline constexpr std::string_view kShareRandom = "share_random";
inline constexpr std::string_view kShareServer = "share_server";
inline constexpr std::string_view kQrImage = "qr_image";
// Opening a file, a folder or an address in another program.
inline constexpr std::string_view kOpenPath = "open_path";
inline constexpr std::string_view kNoOpener = "no_opener";
inline constexpr std::string_view kOpenAddress = "open_address";
// The log folder and the report.
inline constexpr std::string_view kLogFolder = "log_folder";
// The bridge itself: a command the page sent wrong (a fault of the program, not of the user).
inline constexpr std::string_view kBridge = "bridge";

inline constexpr std::array kAll = {
    kNoSources,       kAlreadyRunning, kRecordingNotFile, kThreadStart, kRecordingOpen,  kRecordingRead,
    kOutputDirectory, kOutputCreate,   kOutputWrite,      kOutputFlush, kOutputFinalize, kShareNoPort,
    kShareBind,       kShareRandom,    kShareServer,      kQrImage,     kOpenPath,       kNoOpener,
    kOpenAddress,     kLogFolder,      kBridge,
};

}  // namespace zelvan::failure_code

namespace zelvan {

// `error` with its code and subject: coded(os_error(ENOSPC), failure_code::kOutputWrite, "a.pdf").
inline Error coded(Error error, std::string_view code, std::string subject = {}) {
  error.code = std::string(code);
  error.subject = std::move(subject);
  return error;
}

}  // namespace zelvan
