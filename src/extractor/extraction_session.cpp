#include "extractor/extraction_session.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/failure_codes.h"
#include "extractor/folder_memory.h"
#include "extractor/natural_order.h"
#include "extractor/output_folder.h"
#include "extractor/payload_filter.h"
#include "extractor/pid_probe.h"
#include "extractor/record_parser.h"
#include "extractor/stream_aligner.h"
#include "extractor/ts_packet.h"
#include "extractor/ts_reader.h"

namespace zelvan {
namespace {

uint64_t whole_milliseconds(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint64_t total_size(const std::vector<std::filesystem::path>& sources) {
  uint64_t total = 0;
  for (const auto& path : sources) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) total += size;
  }
  return total;
}

// Packets without data between two looks at the progress clock: about 1.5 MB of 188-byte packets.
constexpr uint64_t kQuietPacketsPerLook = 8192;

// Everything the main loop keeps between packets.
class SessionLoop {
 public:
  SessionLoop(const ExtractionRequest& request, FolderMemory& memory, uint64_t total_bytes, uint16_t pid,
              ExtractionEventSink& sink, const MonotonicClock& clock)
      : sink_(sink),
        clock_(clock),
        memory_(memory),
        total_bytes_(total_bytes),
        parser_(request.output_dir, request.single_copy ? CopyRule::single_copy : CopyRule::assemble,
                request.output_fs != nullptr ? *request.output_fs : real_output_fs()),
        reader_(memory.to_read()),
        filter_(pid) {
    if (auto earlier = memory.earlier()) parser_.go_on_from(std::move(*earlier));
  }

  void run(const std::atomic<bool>& cancel_flag) {
    start_ = clock_.now();
    last_progress_at_ = start_;
    bool cancelled = false;
    // Each packet is looked at where the reader holds it; its data has reached the parser (or
    // the aligner's buffer) before the next one is asked for.
    const uint8_t* packet = nullptr;
    while (true) {
      if (cancel_flag.load(std::memory_order_relaxed)) {
        cancelled = true;
        break;
      }
      auto next = reader_.next_packet_in_place(packet);
      if (reader_.has_events()) deliver_reader_events();
      if (!next) {
        sink_.deliver(failed_event(next.error_value()));
        return;
      }
      if (*next == PacketRead::ended) break;
      if (*next == PacketRead::searching) {
        // Megabytes without a packet: the window still hears that the run goes on.
        maybe_send_progress(reader_.consumed_bytes());
        continue;
      }

      const PacketBytes bytes(packet, kTsPacketSize);
      if (filter_.took_other_pid(bytes)) {
        if (++quiet_packets_ % kQuietPacketsPerLook == 0) maybe_send_progress(reader_.consumed_bytes());
        continue;
      }
      const FilterVerdict verdict = filter_.accept(bytes);
      bytes_at_last_match_ = reader_.consumed_bytes();
      if (verdict.data.empty()) {
        // No data (a repeated packet, or none in it): progress goes on, looked at now and then.
        if (++quiet_packets_ % kQuietPacketsPerLook == 0) maybe_send_progress(reader_.consumed_bytes());
        continue;
      }
      aligner_.add(verdict);
      // While a PES packet is being collected its data has not reached the parser yet.
      if (!aligner_.ready().empty() && !parse_ready()) return;
      maybe_send_progress(bytes_at_last_match_);
    }
    // The data of the PES packet still being collected belongs to the files too.
    aligner_.flush();
    if (!parse_ready()) return;
    // A cancel asked for after the last packet still ends the run as cancelled: it is never lost.
    finish(cancelled || cancel_flag.load(std::memory_order_relaxed), cancel_flag);
  }

 private:
  // Feeds the aligner's ready pieces to the parser and delivers the events; false when the run
  // failed.
  bool parse_ready() {
    events_.clear();
    for (const DataPiece& piece : aligner_.ready()) parser_.feed(piece, events_);
    aligner_.clear_ready();
    for (const auto& e : events_) sink_.deliver(e);
    if (parser_.has_pending_error()) {
      sink_.deliver(failed_event(parser_.take_pending_error().value_or(Error{})));
      return false;
    }
    return true;
  }

  void deliver_reader_events() {
    for (auto& e : reader_.take_events()) sink_.deliver(e);
  }

  // `bytes_read`: the bytes up to the last packet of the followed PID while its data flows, all
  // bytes stepped over while none comes; never less than the last progress told.
  void maybe_send_progress(uint64_t bytes_read) {
    if (clock_.seems_before(last_progress_at_ + kProgressInterval)) return;
    const std::chrono::nanoseconds now = clock_.now();
    const std::chrono::nanoseconds interval = now - last_progress_at_;
    if (whole_milliseconds(interval) < static_cast<uint64_t>(kProgressInterval.count())) return;
    bytes_read = std::max(bytes_read, last_progress_bytes_);
    const double seconds = std::chrono::duration<double>(interval).count();
    event::Progress progress;
    progress.bytes_read = bytes_read;
    progress.total_bytes = total_bytes_;
    progress.mbps = seconds > 0.0 ? static_cast<double>(bytes_read - last_progress_bytes_) / 1e6 / seconds : 0.0;
    progress.percent = total_bytes_ == 0 ? 0.0
                                         : static_cast<double>(bytes_read) /
                                               static_cast<double>(total_bytes_) * 100.0;
    sink_.deliver(progress);
    last_progress_bytes_ = bytes_read;
    last_progress_at_ = now;
  }

  void finish(bool cancelled, const std::atomic<bool>& cancel_flag) {
    // Writing out the files still open can take a while on a slow stick; progress goes on.
    ParseOutcome outcome = parser_.finish([this] { maybe_send_progress(reader_.consumed_bytes()); });
    cancelled = cancelled || cancel_flag.load(std::memory_order_relaxed);
    if (outcome.pending_error) {
      sink_.deliver(failed_event(*outcome.pending_error));
      return;
    }
    event::Finished done;
    done.files = std::move(outcome.files);
    done.total_bytes_read = reader_.consumed_bytes();
    done.elapsed_ms = whole_milliseconds(clock_.now() - start_);
    done.counters = filter_.counters() + outcome.counters;
    done.end_state = cancelled ? std::string("cancelled") : std::move(outcome.end_state);
    // Only a run that read every recording to its end marks them as read.
    done.folder_files = memory_.settle(outcome.folder_files, !cancelled);
    done.counters.skipped_recordings = memory_.skipped();
    done.counters.completed_earlier = static_cast<uint64_t>(
        std::count_if(done.folder_files.begin(), done.folder_files.end(),
                      [](const FolderFile& f) { return f.from_earlier && f.state != OnDisk::incomplete; }));
    sink_.deliver(done);
  }

  ExtractionEventSink& sink_;
  const MonotonicClock& clock_;
  FolderMemory& memory_;
  const uint64_t total_bytes_;
  RecordParser parser_;
  TsReader reader_;
  PayloadFilter filter_;
  StreamAligner aligner_;
  std::vector<ExtractionEvent> events_;  // reused for every feed
  std::chrono::nanoseconds start_{};
  std::chrono::nanoseconds last_progress_at_{};
  uint64_t last_progress_bytes_ = 0;
  uint64_t bytes_at_last_match_ = 0;
  uint64_t quiet_packets_ = 0;  // packets that brought no data, counted to pace the progress look
};

}  // namespace

std::unique_ptr<ExtractionEventSink> run_extraction_session(const ExtractionRequest& request,
                                                            const std::atomic<bool>& cancel_flag,
                                                            const SessionSinkFactory& make_sink,
                                                            const MonotonicClock& clock) {
  const std::vector<std::filesystem::path> sources = natural_sorted(request.sources);
  // What earlier runs into the folder left, and the recordings they read already.
  FolderMemory memory(request, sources);
  const uint16_t pid = probe_pid(memory.to_read(), &cancel_flag);
  std::unique_ptr<ExtractionEventSink> sink = make_sink(request.output_dir);
  const uint64_t total_bytes = total_size(memory.to_read());
  if (sources.empty()) {
    sink->deliver(failed_event(coded(Error{"No source files provided"}, failure_code::kNoSources)));
    return sink;
  }
  event::Started started;
  started.total_bytes = total_bytes;
  started.source_count = static_cast<uint32_t>(sources.size());
  started.pid = pid;
  sink->deliver(started);
  for (const ExtractionEvent& e : memory.take_events()) sink->deliver(e);

  // A folder that cannot be made fails at the first file, with its own text.
  (void)create_folders(request.output_fs != nullptr ? *request.output_fs : real_output_fs(), request.output_dir);

  // The loop (reader, parser and its open file) is released before the sink goes back.
  {
    SessionLoop loop(request, memory, total_bytes, pid, *sink, clock);
    loop.run(cancel_flag);
  }
  return sink;
}

}  // namespace zelvan
