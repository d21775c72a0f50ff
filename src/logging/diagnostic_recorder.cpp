#include "logging/diagnostic_recorder.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/utf8_text.h"
#include "logging/log_directory.h"
#include "logging/log_pruning.h"
#include "logging/report_text.h"

namespace zelvan {
namespace {

// Loops because write may take only part of the data; an interrupted call is repeated from the
// same position. On false, the part already written stays in the file.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A text handed over in pieces, written in writes of up to kGatheredBytes: pieces are gathered
// until the next would not fit, and a piece that fills the room alone is written as it is, so
// that a text of megabytes is never held whole, nor copied into a buffer that grows with it.
class GatheredWrites {
 public:
  static constexpr size_t kGatheredBytes = 64 * 1024;
  explicit GatheredWrites(int fd) : fd_(fd) { gathered_.reserve(kGatheredBytes); }
  bool add(std::string_view piece) {
    if (gathered_.size() + piece.size() > kGatheredBytes) {
      if (!flush()) return false;
      if (piece.size() >= kGatheredBytes) return write_all(fd_, piece.data(), piece.size());
    }
    gathered_.append(piece);
    return true;
  }
  bool flush() {
    const bool ok = write_all(fd_, gathered_.data(), gathered_.size());
    gathered_.clear();
    return ok;
  }

 private:
  int fd_;
  std::string gathered_;
};

}  // namespace

uint64_t unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // unsigned number.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool write_file_whole(const std::filesystem::path& path, const std::string& text) {
  return write_file_whole(path, [&](const std::function<bool(std::string_view)>& out) { return out(text); });
}

bool write_file_whole(const std::filesystem::path& path,
                      const std::function<bool(const std::function<bool(std::string_view)>&)>& produce) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  GatheredWrites writes(fd);
  bool written = produce([&](std::string_view piece) { return writes.add(piece); });
  written = written && writes.flush();
  // On disk before the rename, so that a crash leaves the old text or the new, never an empty file.
  written = written && ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

DiagnosticRecorder::DiagnosticRecorder(std::filesystem::path output_dir,
                                       std::shared_ptr<DiagnosticListener> listener)
    : DiagnosticRecorder(std::move(output_dir), std::move(listener), unix_time_ms(), log_directory()) {}

DiagnosticRecorder::DiagnosticRecorder(std::filesystem::path output_dir,
                                       std::shared_ptr<DiagnosticListener> listener, uint64_t started_unix_ms,
                                       std::filesystem::path log_dir)
    : output_dir_(std::move(output_dir)), listener_(std::move(listener)), log_dir_(std::move(log_dir)) {
  identity_.started_unix_ms = started_unix_ms;
  // The "session-" prefix and the ".jsonl" extension below are what prune_session_logs recognises,
  // so they must change together with it.
  identity_.session_id = "session-" + std::to_string(started_unix_ms);
  identity_.output_dir = path_text(output_dir_);
  std::error_code ignored;
  // A failure shows up later as a log file that cannot be opened, which append_log_line tolerates.
  std::filesystem::create_directories(log_dir_, ignored);
  log_file_path_ = log_dir_ / (identity_.session_id + ".jsonl");
}

DiagnosticRecorder::~DiagnosticRecorder() {
  std::lock_guard lock(log_mutex_);
  if (log_fd_ >= 0) ::close(log_fd_);
}

void DiagnosticRecorder::append_log_line(const std::string& json) {
  std::lock_guard lock(log_mutex_);
  if (log_fd_ < 0) {
    // O_NONBLOCK: something other than a file under the log's name (a pipe) must not stall the run.
    log_fd_ = ::open(log_file_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (log_fd_ < 0) return;  // this line is lost; the next event tries again
  }
  // The line and its line feed in one write, so that a short disk never glues two lines together;
  // gathered by writev rather than copied (a final line can be megabytes).
  struct iovec parts[2] = {{const_cast<char*>(json.data()), json.size()}, {const_cast<char*>("\n"), 1}};
  size_t left = json.size() + 1;
  while (left > 0) {
    const ssize_t n = ::writev(log_fd_, parts, 2);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    left -= static_cast<size_t>(n);
    if (left == 0) return;
    // A short write: the rest of the line, then the line feed.
    size_t done = static_cast<size_t>(n);
    for (auto& part : parts) {
      const size_t step = std::min(done, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + step;
      part.iov_len -= step;
      done -= step;
    }
  }
}

void DiagnosticRecorder::append_log_line(
    const std::function<bool(const std::function<bool(std::string_view)>&)>& produce) {
  std::lock_guard lock(log_mutex_);
  if (log_fd_ < 0) {
    log_fd_ = ::open(log_file_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (log_fd_ < 0) return;
  }
  const off_t start = ::lseek(log_fd_, 0, SEEK_END);
  GatheredWrites writes(log_fd_);
  bool written = produce([&](std::string_view piece) { return writes.add(piece); });
  written = written && writes.add("\n") && writes.flush();
  if (!written && start >= 0) (void)::ftruncate(log_fd_, start);
}

std::optional<std::filesystem::path> DiagnosticRecorder::write_report(const event::Finished& finished) {
  const std::filesystem::path report_path = output_dir_ / kReportFileName;
  // Nothing is accumulated after `finished`: the accumulators go into the report.
  // The folder's list is written from the event itself, not copied into the report.
  const Report report = std::move(accumulator_).build_without_on_disk(finished, identity_);
  // Written in pieces, twice, rather than held whole: a report of 20 000 files is megabytes.
  const auto produce = [&](const std::function<bool(std::string_view)>& out) {
    return write_report_text(report, finished.folder_files, out);
  };
  if (!write_report_text(report, finished.folder_files, [](std::string_view) { return true; }))
    return std::nullopt;
  const bool in_folder = write_file_whole(report_path, produce);
  const std::filesystem::path beside_log = log_dir_ / session_report_name(identity_.session_id);
  const bool in_log_dir = write_file_whole(beside_log, produce);
  prune_session_logs(log_dir_);
  // An output folder that could not take the report (full, gone, never made) has none to open:
  // the one announced is then the copy beside the log.
  return in_folder || !in_log_dir ? report_path : beside_log;
}

void DiagnosticRecorder::deliver(const ExtractionEvent& event) {
  const auto* finished = std::get_if<event::Finished>(&event);
  std::string json;
  if (finished) {
    // The final line of a run of many files is megabytes, and so is its report: the line goes to
    // the log piece by piece, and is made whole only for a listener that wants it, once the
    // report is written.
    append_log_line([finished](const std::function<bool(std::string_view)>& out) {
      return write_finished_json(*finished, out);
    });
  } else {
    json = to_json(event);
    append_log_line(json);
  }
  accumulator_.add(event);
  if (finished) {
    if (const auto report_path = write_report(*finished); report_path && listener_) {
      listener_->on_report_ready({identity_.session_id, path_text(*report_path), path_text(log_dir_)});
    }
    if (listener_ && listener_->wants_log_lines()) json = to_json(event);
  }
  if (listener_) listener_->on_extraction_event(event, json);
}

}  // namespace zelvan
