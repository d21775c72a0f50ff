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

constexpr size_t kUnitSizes[] = {188, 192, 204};

// The size from the file system's metadata; 0 when it cannot be read.
uint64_t size_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// The system's text with the recording it concerns, so that a failed run says which part.
Error recording_error(const char* action, const std::filesystem::path& path, int error_number) {
  return coded(Error{std::string("Could not ") + action + " the recording \"" + path_text(path) +
                         "\": " + os_error_text(error_number),
                     error_number},
               std::string_view(action) == "open" ? failure_code::kRecordingOpen
                                                  : failure_code::kRecordingRead,
               path_text(path));
}

}  // namespace

TsReader::TsReader(std::vector<std::filesystem::path> sources)
    : sources_(std::move(sources)), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

Result<PacketRead> TsReader::next_packet_slowly(const uint8_t*& packet) {
  const uint64_t searched_from = consumed_bytes();
  for (;;) {
    if (consumed_bytes() - searched_from >= kSearchStep) return PacketRead::searching;
    if (!end_of_data_ && filled_ - pos_ < 2 * unit_size_) refill();
    if (!size_detected_ && filled_ > 0) detect_unit_size();

    const size_t left = filled_ - pos_;
    if (left < kTsPacketSize) {
      // Only at the end of the data: a tail shorter than a packet is dropped.
      pos_ = filled_;
      if (pending_error_) {
        if (pending_event_) {
          events_.push_back(std::move(*pending_event_));
          pending_event_.reset();
        }
        return *pending_error_;
      }
      return PacketRead::ended;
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
      const size_t step = std::min(unit_size_, left);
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

void TsReader::refill() {
  // Fewer than two units remain, so this moves at most a few hundred bytes.
  const size_t left = filled_ - pos_;
  std::memmove(buffer_.get(), buffer_.get() + pos_, left);
  filled_ = left;
  pos_ = 0;
  read_ahead();
  if (pending_error_ || filled_ < kBufferSize) end_of_data_ = true;
}

void TsReader::read_ahead() {
  while (filled_ < kBufferSize) {
    if (!file_.valid()) {
      if (next_source_ >= sources_.size()) return;
      if (!open_next_source()) return;
    }
    const ssize_t got = ::read(file_.get(), buffer_.get() + filled_, kBufferSize - filled_);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The recording being read is the last one opened.
      pending_error_ = recording_error("read", sources_[next_source_ - 1], errno);
      file_.reset();
      return;
    }
    if (got == 0) {
      close_source();
      continue;
    }
    file_read_ += static_cast<uint64_t>(got);
    filled_ += static_cast<size_t>(got);
    read_total_ += static_cast<uint64_t>(got);
  }
}

bool TsReader::open_next_source() {
  const std::filesystem::path& path = sources_[next_source_];
  event::SourceOpened opened{path_text(path), static_cast<uint32_t>(next_source_),
                             static_cast<uint32_t>(sources_.size()), size_on_disk(path)};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  std::optional<Error> failure;
  struct stat info {};
  if (fd < 0) {
    failure = recording_error("open", path, errno);
  } else if (::fstat(fd, &info) != 0) {
    failure = recording_error("read", path, errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = not_a_regular_file(path);
  }
  if (failure) {
    if (fd >= 0) ::close(fd);
    pending_error_ = std::move(failure);
    pending_event_ = std::move(opened);
    return false;
  }
  // Back to blocking reads; a regular file never waits anyway.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file_ = UniqueFd(fd);
  file_size_ = static_cast<uint64_t>(info.st_size);
  file_read_ = 0;
  opened.size = file_size_;  // the open file's own size, which its end is compared with
  events_.push_back(std::move(opened));
  ++next_source_;
  return true;
}

void TsReader::close_source() {
  file_.reset();
  if (file_read_ == file_size_) return;
  const size_t index = next_source_ - 1;
  events_.push_back(event::SourceChanged{path_text(sources_[index]), static_cast<uint32_t>(index),
                                         file_size_, file_read_});
}

void TsReader::detect_unit_size() {
  size_detected_ = true;
  const uint8_t* bytes = buffer_.get();
  const size_t window = std::min(filled_, kDetectionWindow);
  for (size_t i = 0; i < window; ++i) {
    const void* sync = std::memchr(bytes + i, kTsSyncByte, window - i);
    if (!sync) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(sync) - bytes);
    for (const size_t size : kUnitSizes) {
      if (i + 4 * size >= filled_) continue;
      if (bytes[i + size] == kTsSyncByte && bytes[i + 2 * size] == kTsSyncByte &&
          bytes[i + 3 * size] == kTsSyncByte && bytes[i + 4 * size] == kTsSyncByte) {
        unit_size_ = size;
        return;
      }
    }
  }
  unit_size_ = kTsPacketSize;
}

}  // namespace zelvan
