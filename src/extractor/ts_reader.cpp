#include "extractor/ts_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/failure_codes.h"
#include "common/os_error.h"
#include "common/utf8_text.h"
#include "extractor/recording_check.h"

namespace zelvan {

namespace {

// Tried in this order at each sync byte, so 188 wins where more than one size fits.
constexpr size_t kUnitSizes[] = {188, 192, 204};

}  // namespace

TsReader::TsReader(std::vector<std::filesystem::path> sources, const RecordingFiles& files,
                   std::vector<uint8_t> held_start, size_t buffer_size)
    : sources_(std::move(sources)),
      files_(&files),
      held_(std::move(held_start)),
      buffer_size_(std::max(buffer_size, kSmallestReadBuffer)),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size_)) {}

Result<PacketRead> TsReader::next_packet_slowly(const uint8_t*& packet) {
  const uint64_t searched_from = consumed_bytes();
  for (;;) {
    if (consumed_bytes() - searched_from >= kSearchStep) return PacketRead::searching;
    if (!end_of_data_ && filled_ - pos_ < 2 * unit_size_) {
      // Each refill reads something or ends the data, so this comes back here only a few times.
      refill();
      if (!end_of_data_ && filled_ - pos_ < 2 * unit_size_) continue;
    }
    if (boundary_.pending && pos_ >= boundary_.at) pass_boundary();

    const size_t left = filled_ - pos_;
    if (left < kTsPacketSize) {
      // Only at the end of the data: a tail shorter than a packet is dropped.
      pos_ = filled_;
      return PacketRead::ended;
    }
    // Bytes before an unreadable range: a packet they begin lost its end there.
    const bool gap_ahead = boundary_.pending && boundary_.after_gap;
    if (gap_ahead && pos_ + kTsPacketSize > boundary_.at) {
      pos_ = boundary_.at;
      continue;
    }

    const uint8_t* at = buffer_.get() + pos_;
    if (*at == kTsSyncByte) {
      if (!in_sync_) {
        const bool confirmed = pos_ + unit_size_ >= filled_ || at[unit_size_] == kTsSyncByte;
        if (!confirmed) {
          ++pos_;
          continue;
        }
        in_sync_ = true;
      }
      packet = at;
      size_t step = std::min(unit_size_, left);
      if (gap_ahead) step = std::min(step, boundary_.at - pos_);
      pos_ += step;
      return PacketRead::packet;
    }

    in_sync_ = false;
    const void* next_sync = std::memchr(at + 1, kTsSyncByte, left - 1);
    const size_t step = next_sync ? static_cast<size_t>(static_cast<const uint8_t*>(next_sync) - at) : left;
    pos_ += step;
  }
}

std::vector<ExtractionEvent> TsReader::take_events() {
  std::vector<ExtractionEvent> taken;
  taken.swap(events_);
  return taken;
}

void TsReader::mark_boundary(size_t at, bool new_recording, bool after_gap) {
  // A recording start not reached yet (the recordings between were tiny) stays where it is: the
  // unit is then found from there, over the tiny ones too. A gap needs its own place.
  const bool keep_earlier = boundary_.pending && boundary_.at < at && !after_gap;
  if (!keep_earlier && (!boundary_.pending || boundary_.at != at))
    boundary_ = Boundary{true, at, false, false};
  boundary_.new_recording = boundary_.new_recording || new_recording;
  boundary_.after_gap = boundary_.after_gap || after_gap;
}

void TsReader::pass_boundary() {
  const size_t previous_unit = unit_size_;
  // A recording too short to tell keeps the unit of the one before (188 for the first).
  if (boundary_.new_recording) (void)detect_unit_size(boundary_.at);
  if (boundary_.after_gap || unit_size_ != previous_unit) in_sync_ = false;
  boundary_.pending = false;
  fast_end_ = filled_;
}

void TsReader::refill() {
  // Fewer than two units remain, so this moves at most a few hundred bytes.
  const size_t left = filled_ - pos_;
  std::memmove(buffer_.get(), buffer_.get() + pos_, left);
  // A boundary not yet reached moves with the bytes.
  if (boundary_.pending) boundary_.at = boundary_.at > pos_ ? boundary_.at - pos_ : 0;
  filled_ = left;
  pos_ = 0;
  read_ahead();
  end_of_data_ = !file_.valid() && next_source_ >= sources_.size();
  fast_end_ = boundary_.pending ? boundary_.at : filled_;
}

void TsReader::take_read(size_t size) {
  if (kept_ && next_source_ == 1 && kept_->size() == file_offset_) {
    const size_t room = keep_limit_ > kept_->size() ? keep_limit_ - kept_->size() : 0;
    const uint8_t* from = buffer_.get() + filled_;
    kept_->insert(kept_->end(), from, from + std::min(room, size));
  }
  file_offset_ += size;
  file_read_ += size;
  filled_ += size;
  read_total_ += size;
}

void TsReader::read_ahead() {
  const size_t start = filled_;
  if (gap_next_) {
    mark_boundary(filled_, false, true);
    gap_next_ = false;
  }
  size_t recording_start = start;  // where the bytes of the recording read last begin
  while (filled_ < buffer_size_) {
    if (!file_.valid()) {
      // The next recording begins a buffer of its own, so that its unit is found from its start;
      // unless the one before is too short to tell its unit alone: they are then looked at
      // together (both start within a packet's reach, at the earlier one's boundary).
      if (filled_ > start && filled_ - recording_start >= kDetectionWindow) return;
      if (next_source_ >= sources_.size()) return;
      if (open_next_source()) {
        recording_start = filled_;
        mark_boundary(filled_, true, false);
      }
      continue;
    }
    uint8_t* into = buffer_.get() + filled_;
    const size_t room = buffer_size_ - filled_;
    if (next_source_ == 1 && held_used_ < held_.size()) {
      const size_t n = std::min(room, held_.size() - held_used_);
      std::memcpy(into, held_.data() + held_used_, n);
      held_used_ += n;
      take_read(n);
      if (held_used_ == held_.size()) std::vector<uint8_t>().swap(held_);
      continue;
    }
    const ssize_t got = files_->pread(file_.get(), into, room, file_offset_);
    if (got > 0) {
      take_read(static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      close_source();
      continue;
    }
    if (!read_past_failure(errno)) continue;
    // The bytes after the range form a buffer of their own: no packet joins both sides.
    if (filled_ > start) {
      gap_next_ = true;
      return;
    }
    mark_boundary(filled_, false, true);
  }
}

bool TsReader::readable_at(uint64_t offset) {
  uint8_t probe[512];
  return files_->pread(file_.get(), probe, sizeof probe, offset) >= 0;
}

bool TsReader::read_past_failure(int error_number) {
  const size_t index = next_source_ - 1;
  // Once more, the whole read.
  {
    uint8_t* into = buffer_.get() + filled_;
    const ssize_t got = files_->pread(file_.get(), into, buffer_size_ - filled_, file_offset_);
    if (got > 0) {
      take_read(static_cast<size_t>(got));
      return false;
    }
    if (got == 0) {
      close_source();
      return false;
    }
    error_number = errno;
  }
  // Block by block up to the first block that fails: the bytes before a bad sector are kept.
  while (filled_ < buffer_size_) {
    const size_t block = kFirstSkip - file_offset_ % kFirstSkip;
    uint8_t* into = buffer_.get() + filled_;
    const ssize_t got =
        files_->pread(file_.get(), into, std::min(block, buffer_size_ - filled_), file_offset_);
    if (got > 0) {
      take_read(static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      close_source();
      return false;
    }
    error_number = errno;
    break;
  }
  if (filled_ == buffer_size_) return false;  // the failed read came in whole, block by block

  // Forward in growing steps, each from the last place that failed, to a place that reads.
  struct stat info {};
  const uint64_t end = files_->fstat(file_.get(), &info) == 0 ? static_cast<uint64_t>(info.st_size)
                                                              : std::max(file_size_, file_offset_);
  const uint64_t bad_from = file_offset_;
  uint64_t failed_at = bad_from;
  uint64_t step = kFirstSkip;
  uint64_t good_at = end;
  for (;;) {
    const uint64_t next = (failed_at / kFirstSkip + step / kFirstSkip) * kFirstSkip;
    if (next >= end) break;
    if (readable_at(next)) {
      good_at = next;
      break;
    }
    failed_at = next;
    step = std::min(step * 2, kLargestSkip);
  }
  // Back again by halves: the readable bytes just after the bad area are kept.
  if (good_at < end) {
    while (good_at - failed_at > kFirstSkip) {
      const uint64_t middle = (failed_at + (good_at - failed_at) / 2) / kFirstSkip * kFirstSkip;
      if (middle <= failed_at) break;
      if (readable_at(middle)) {
        good_at = middle;
      } else {
        failed_at = middle;
      }
    }
  }
  counters_.unreadable_bytes += good_at - bad_from;
  counters_.unreadable_ranges += 1;
  events_.push_back(event::UnreadableRange{path_text(sources_[index]), static_cast<uint32_t>(index), bad_from,
                                           good_at, os_error_text(error_number)});
  // What the probe keeps stops at the range: the main pass reads on from there itself.
  if (kept_ && next_source_ == 1) kept_ = nullptr;
  file_offset_ = good_at;
  if (good_at >= end) close_source();
  return true;
}

bool TsReader::open_next_source() {
  const std::filesystem::path& path = sources_[next_source_];
  const auto index = static_cast<uint32_t>(next_source_);
  ++next_source_;
  event::SourceOpened opened{path_text(path), index, static_cast<uint32_t>(sources_.size()), 0};
  const int fd = files_->open(path);
  std::optional<std::string> failure;
  int error_number = 0;
  struct stat info {};
  if (fd < 0) {
    error_number = errno;
    failure = os_error_text(error_number);
  } else if (files_->fstat(fd, &info) != 0) {
    error_number = errno;
    failure = os_error_text(error_number);
  } else if (!S_ISREG(info.st_mode)) {
    failure = not_a_regular_file(path).message;
  }
  if (failure) {
    if (fd >= 0) ::close(fd);
    struct stat by_name {};
    if (files_->stat(path, &by_name) == 0 && S_ISREG(by_name.st_mode))
      opened.size = static_cast<uint64_t>(by_name.st_size);
    events_.push_back(std::move(opened));
    events_.push_back(event::SourceUnreadable{path_text(path), index, std::move(*failure), error_number});
    ++counters_.unopened_recordings;
    held_.clear();  // bytes of a first recording that is not there any more are not its bytes
    return false;
  }
  // Back to blocking reads; a regular file never waits anyway.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file_ = UniqueFd(fd);
  file_size_ = static_cast<uint64_t>(info.st_size);
  file_read_ = 0;
  file_offset_ = 0;
  if (index != 0) held_.clear();
  opened.size = file_size_;  // the open file's own size, which its end is compared with
  events_.push_back(std::move(opened));
  return true;
}

void TsReader::close_source() {
  struct stat info {};
  const uint64_t size_at_end =
      files_->fstat(file_.get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : file_offset_;
  file_.reset();
  if (kept_ && next_source_ == 1) kept_ = nullptr;
  if (file_offset_ == file_size_ && size_at_end == file_size_) return;
  const size_t index = next_source_ - 1;
  ++counters_.changed_recordings;
  events_.push_back(event::SourceChanged{path_text(sources_[index]), static_cast<uint32_t>(index), file_size_,
                                         file_read_, size_at_end});
}

bool TsReader::detect_unit_size(size_t from) {
  const uint8_t* bytes = buffer_.get();
  const size_t window_end = from + std::min(filled_ - from, kDetectionWindow);
  for (size_t i = from; i < window_end; ++i) {
    const void* sync = std::memchr(bytes + i, kTsSyncByte, window_end - i);
    if (!sync) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(sync) - bytes);
    for (const size_t size : kUnitSizes) {
      if (i + 4 * size >= filled_) continue;
      if (bytes[i + size] == kTsSyncByte && bytes[i + 2 * size] == kTsSyncByte &&
          bytes[i + 3 * size] == kTsSyncByte && bytes[i + 4 * size] == kTsSyncByte) {
        unit_size_ = size;
        return true;
      }
    }
  }
  return false;
}

}  // namespace zelvan
