#include "extractor/extraction_session.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "common/failure_codes.h"
#include "extractor/folder_memory.h"
#include "extractor/natural_order.h"
#include "extractor/output_folder.h"
#include "extractor/payload_filter.h"
#include "extractor/pid_probe.h"
#include "extractor/assembling_store.h"
#include "extractor/output_store.h"
#include "extractor/record_parser.h"
#include "extractor/record_store.h"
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

std::unique_ptr<RecordStore> make_store(const ExtractionRequest& request) {
  const OutputFs& fs = request.output_fs != nullptr ? *request.output_fs : real_output_fs();
  if (request.single_copy) return std::make_unique<OutputStore>(request.output_dir, fs);
  return std::make_unique<AssemblingStore>(request.output_dir, fs);
}

// Packets without data between two looks at the progress clock: about 1.5 MB of 188-byte packets.
constexpr uint64_t kQuietPacketsPerLook = 8192;

// Packets of other PIDs in a row, after the followed PID has carried data, before the session
// looks for another PID that carries records (about 3.8 MB of 188-byte packets: far longer than
// any gap between two packets of a data PID that still carries its carousel).
constexpr uint64_t kSilentPacketsBeforeLooking = 20000;

// The null PID carries stuffing, never records.
constexpr uint16_t kNullPid = 0x1FFF;

// Everything the main loop keeps between packets.
class SessionLoop {
 public:
  SessionLoop(const ExtractionRequest& request, FolderMemory& memory, std::vector<uint8_t> first_bytes,
              uint64_t total_bytes, uint16_t pid, ExtractionEventSink& sink, const MonotonicClock& clock,
              const RecordingFiles& files)
      : sink_(sink),
        clock_(clock),
        memory_(memory),
        total_bytes_(total_bytes),
        store_(make_store(request)),
        feed_(*store_),
        parser_(feed_, request.single_copy ? LossRule::read_across : LossRule::place),
        reader_(memory.to_read(), files, std::move(first_bytes)),
        filter_(pid),
        pid_(pid),
        sources_count_(memory.to_read().size()) {
    if (auto earlier = memory.earlier()) store_->go_on_from(std::move(*earlier));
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
      if (reader_.next_stays_in_buffer()) {
        // Nearly every packet: the reader only steps on in its buffer (no events, no error).
        packet = reader_.step_in_buffer();
      } else {
        // The filter checks the next packet against the last one of its PID where the reader
        // holds it; before the reader may move its bytes, the filter takes a copy.
        filter_.hold_last_packet();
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
      }

      const PacketBytes bytes(packet, kTsPacketSize);
      if (filter_.took_other_pid(bytes)) {
        if (carried_data_ && ++silent_packets_ > kSilentPacketsBeforeLooking) {
          if (const auto replay = look_for_new_pid(bytes)) {
            if (!follow_new_pid(bytes, *replay)) return finish(false, cancel_flag);
            continue;
          }
        }
        if (++quiet_packets_ % kQuietPacketsPerLook == 0) maybe_send_progress(reader_.consumed_bytes());
        continue;
      }
      const FilterVerdict verdict = filter_.accept_in_place(bytes);
      bytes_at_last_match_ = reader_.consumed_bytes();
      silent_packets_ = 0;
      if (verdict.data.empty()) {
        // No data (a repeated packet, or none in it): progress goes on, looked at now and then.
        if (++quiet_packets_ % kQuietPacketsPerLook == 0) maybe_send_progress(reader_.consumed_bytes());
        continue;
      }
      carried_data_ = true;
      aligner_.add(verdict);
      // While a PES packet is being collected its data has not reached the parser yet; the clock
      // is looked at once its data has (a PES packet is at most 64 KiB of data).
      if (aligner_.ready().empty()) continue;
      if (!parse_ready()) return finish(false, cancel_flag);
      maybe_send_progress(bytes_at_last_match_);
    }
    // The data of the PES packet still being collected belongs to the files too.
    aligner_.flush();
    if (!parse_ready()) return finish(false, cancel_flag);
    // A cancel asked for after the last packet still ends the run as cancelled: it is never lost.
    finish(cancelled || cancel_flag.load(std::memory_order_relaxed), cancel_flag);
  }

 private:
  // While the followed PID is silent: scans `packet` of another PID for a record magic. When one
  // is complete, returns whether it began in that PID's packet before (which is then replayed).
  std::optional<bool> look_for_new_pid(PacketBytes packet) {
    const uint16_t pid = ts_pid(packet);
    if (pid == kNullPid) return std::nullopt;
    const size_t offset = ts_payload_offset(packet);
    if (offset >= kTsPacketSize) return std::nullopt;
    PidWatch& watch = watched_[pid];
    const bool began_before = watch.magics.partial();
    const uint64_t before = watch.magics.count();
    watch.magics.push(packet.data() + offset, kTsPacketSize - offset);
    if (watch.magics.count() == before) {
      std::memcpy(watch.last.data(), packet.data(), kTsPacketSize);
      watch.has_last = true;
      return std::nullopt;
    }
    return began_before && watch.has_last;
  }

  // Moves to the PID of `packet`, which carries a record: reports it, then takes that PID's
  // packets from here on (and the one before, where the magic began). The data of the old PID
  // still being collected goes to the parser first; the first data of the new one comes as after
  // a loss of unknown length. False when the run failed.
  bool follow_new_pid(PacketBytes packet, bool replay_last) {
    const uint16_t to = ts_pid(packet);
    const TsPacket last = watched_[to].last;
    watched_.clear();
    silent_packets_ = 0;
    aligner_.flush();
    if (!parse_ready()) return false;
    sink_.deliver(event::PidChanged{pid_, to, reader_.consumed_bytes()});
    ++own_counters_.pid_changes;
    retired_counters_ += filter_.counters();
    filter_ = PayloadFilter(to);
    pid_ = to;
    std::vector<PacketBytes> packets;
    if (replay_last) packets.emplace_back(last.data(), kTsPacketSize);
    packets.push_back(packet);
    bool first = true;
    for (const PacketBytes p : packets) {
      FilterVerdict verdict = filter_.accept(p);
      // The old filter counted these packets already.
      --retired_counters_.total_packets;
      if (verdict.data.empty()) continue;
      if (first) {
        verdict.continuity_break = true;
        verdict.lost_packets = 1;
        verdict.burst_nearby = true;
        first = false;
      }
      aligner_.add(verdict);
      if (!aligner_.ready().empty() && !parse_ready()) return false;
    }
    bytes_at_last_match_ = reader_.consumed_bytes();
    return true;
  }

  // Feeds the aligner's ready pieces to the parser and delivers the events; false when an error
  // of the whole output folder ends the run. The error stays pending: the store then writes out
  // nothing more, and finish() takes it.
  bool parse_ready() {
    events_.clear();
    for (const DataPiece& piece : aligner_.ready()) parser_.feed(piece, events_);
    aligner_.clear_ready();
    for (const auto& e : events_) sink_.deliver(e);
    return !store_->has_pending_error();
  }

  void deliver_reader_events() {
    for (auto& e : reader_.take_events()) {
      if (const auto* unreadable = std::get_if<event::SourceUnreadable>(&e);
          unreadable && !first_unreadable_) {
        first_unreadable_ = *unreadable;
      }
      sink_.deliver(e);
    }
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
    progress.mbps =
        seconds > 0.0 ? static_cast<double>(bytes_read - last_progress_bytes_) / 1e6 / seconds : 0.0;
    progress.percent =
        total_bytes_ == 0 ? 0.0 : static_cast<double>(bytes_read) / static_cast<double>(total_bytes_) * 100.0;
    sink_.deliver(progress);
    last_progress_bytes_ = bytes_read;
    last_progress_at_ = now;
  }

  // Ends the run with `finished`, also when an error of the output folder stopped it early: the
  // files kept so far are listed and the report is written (where there is room for it), with
  // end state "output-failed" and the error as `stop_message`.
  void finish(bool cancelled, const std::atomic<bool>& cancel_flag) {
    // Writing out the files still open can take a while on a slow stick; progress goes on.
    const ParserEnd parsed = parser_.finish();
    ParseOutcome outcome = finish_store(*store_, [this] { maybe_send_progress(reader_.consumed_bytes()); });
    // The store's per-file state is not needed any more: let it go before the final list is
    // written out (and the report made from it). The parser takes nothing more.
    store_.reset();
    cancelled = cancelled || cancel_flag.load(std::memory_order_relaxed);
    for (const auto& e : outcome.late_events) sink_.deliver(e);
    if (outcome.pending_error) stop_error_ = std::move(outcome.pending_error);
    // Not one recording could be opened: there was nothing to read, and the run failed, naming
    // the first of them. (With others read, an unopened one is only named.)
    if (first_unreadable_ && reader_.counters().unopened_recordings == sources_count_) {
      const std::string& why = first_unreadable_->message;
      const bool not_a_file = why.starts_with("Cannot read ");
      Error failure{
          not_a_file ? why : "Could not open the recording \"" + first_unreadable_->path + "\": " + why,
          first_unreadable_->error_number};
      sink_.deliver(failed_event(coded(
          std::move(failure), not_a_file ? failure_code::kRecordingNotFile : failure_code::kRecordingOpen,
          first_unreadable_->path)));
      return;
    }
    event::Finished done;
    done.files = std::move(outcome.files);
    done.total_bytes_read = reader_.consumed_bytes();
    done.elapsed_ms = whole_milliseconds(clock_.now() - start_);
    done.counters = filter_.counters() + retired_counters_ + reader_.counters() + own_counters_ +
                    outcome.counters + parsed.counters;
    done.end_state = stop_error_ ? std::string("output-failed")
                     : cancelled ? std::string("cancelled")
                                 : parsed.end_state;
    if (stop_error_) {
      done.stop_message = stop_error_->message;
      done.stop_failure = failed_event(*stop_error_);
    }
    // Only a run that read every recording to its end marks them as read.
    // Moved in and merged into done.folder_files, not copied.
    done.folder_files = memory_.settle(std::move(outcome.folder_files), !cancelled && !stop_error_);
    done.counters.skipped_recordings = memory_.skipped();
    done.counters.completed_earlier = static_cast<uint64_t>(
        std::count_if(done.folder_files.begin(), done.folder_files.end(),
                      [](const FolderFile& f) { return f.from_earlier && f.state != OnDisk::incomplete; }));
    // Moved into the event, not copied: the lists are megabytes for many files.
    sink_.deliver(ExtractionEvent(std::move(done)));
  }

  ExtractionEventSink& sink_;
  const MonotonicClock& clock_;
  FolderMemory& memory_;
  const uint64_t total_bytes_;
  // The store keeps the files of the records the parser finds; the feed hands them over.
  std::unique_ptr<RecordStore> store_;
  StoreFeed feed_;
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

  // Following another PID when the followed one falls silent.
  struct PidWatch {
    MagicCounter magics;
    TsPacket last{};
    bool has_last = false;
  };
  uint16_t pid_;
  bool carried_data_ = false;    // the followed PID has brought data
  uint64_t silent_packets_ = 0;  // packets of other PIDs since the followed PID's last one
  std::unordered_map<uint16_t, PidWatch> watched_;
  RunCounters retired_counters_;     // those of the filters of PIDs followed before
  RunCounters own_counters_;         // pid_changes
  std::optional<Error> stop_error_;  // the output folder's error that ended the run, if one did
  const uint64_t sources_count_;
  std::optional<event::SourceUnreadable> first_unreadable_;
};

}  // namespace

std::unique_ptr<ExtractionEventSink> run_extraction_session(const ExtractionRequest& request,
                                                            const std::atomic<bool>& cancel_flag,
                                                            const SessionSinkFactory& make_sink,
                                                            const MonotonicClock& clock,
                                                            const RecordingFiles& files) {
  const std::vector<std::filesystem::path> sources = natural_sorted(request.sources);
  // What earlier runs into the folder left, and the recordings they read already.
  FolderMemory memory(request, sources);
  std::vector<uint8_t> first_bytes;
  const uint16_t pid = probe_pid(memory.to_read(), &cancel_flag, &first_bytes, files);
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
  (void)create_folders(request.output_fs != nullptr ? *request.output_fs : real_output_fs(),
                       request.output_dir);

  // The loop (reader, parser and its open file) is released before the sink goes back.
  {
    SessionLoop loop(request, memory, std::move(first_bytes), total_bytes, pid, *sink, clock, files);
    loop.run(cancel_flag);
  }
  return sink;
}

}  // namespace zelvan
