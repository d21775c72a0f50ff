// The extraction session: one whole run over a list of recordings, from the PID probe to the one
// final event (`finished` or `failed`).
//
//   auto sink = run_extraction_session(request, cancel_flag, make_sink, clock);
//   // every event has been delivered to *sink; the last one was `finished` or `failed`.
//
// Threading: runs entirely on the calling thread (the worker). `cancel_flag` may be set from any
// thread; it is read once per packet, and at least every few megabytes while the reader searches
// for packets or only other PIDs come, and by the PID probe, so a cancel is seen within a moment
// whatever the input, and the run still ends in order with end state "cancelled". A cancel that
// comes after the last packet is not lost either. The sink is called on the calling thread only.
//
// A recording that cannot be opened, or has unreadable ranges, is reported and the run reads on
// (see TsReader). When the followed PID falls silent for a while after carrying data and another
// PID carries a record magic, the session follows that PID from there and says so (`pidChanged`).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "extractor/buffer_sizes.h"
#include "extractor/extraction_event_sink.h"
#include "extractor/kept_state.h"
#include "extractor/monotonic_clock.h"
#include "extractor/recording_files.h"
#include "extractor/output_fs.h"

namespace zelvan {

struct ExtractionRequest {
  std::vector<std::filesystem::path> sources;  // in any order; the session orders them
  std::filesystem::path output_dir;
  // Keep the single best copy of each file instead of assembling each file from all of its
  // copies.
  bool single_copy = false;
  // The file system the output is written through; the real one when null (tests and the fuzz
  // targets give an in-memory one).
  const OutputFs* output_fs = nullptr;
  // The user's state key (kept_state.h). With it, the run goes on from what earlier runs into
  // the same folder kept and keeps its own for the next; without it, the folder's kept state
  // is neither read nor written.
  std::optional<StateKey> state_key = {};
  // Read every recording, even those an earlier run into the folder read to their end.
  bool read_again = false;
};

// Makes the session's sink once the PID probe is done (that moment fixes the session's identity:
// the diagnostic recorder takes its start time when it is made). Never returns null.
using SessionSinkFactory =
    std::function<std::unique_ptr<ExtractionEventSink>(const std::filesystem::path& output_dir)>;

// How often `progress` may be sent.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

// Runs one session to its final event. The sink is handed back still alive so that the caller can
// clear its running mark before releasing it: the sink (a recorder) closes its log last.
// `files` and `sizes` are for tests: the recordings' file calls and the large buffers' sizes.
[[nodiscard]] std::unique_ptr<ExtractionEventSink> run_extraction_session(
    const ExtractionRequest& request, const std::atomic<bool>& cancel_flag,
    const SessionSinkFactory& make_sink, const MonotonicClock& clock,
    const RecordingFiles& files = real_recording_files(), const BufferSizes& sizes = {});

}  // namespace zelvan
