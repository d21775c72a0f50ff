#include "extractor/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zelvan {

OutputFile::OutputFile(int fd, std::span<uint8_t> buffer, const FileSyscalls& calls)
    : fd_(fd), buffer_(buffer), calls_(calls) {}

OutputFile::~OutputFile() {
  if (fd_) (void)flush();
}

Result<void> OutputFile::append(std::span<const uint8_t> bytes) {
  if (buffer_if_room(bytes)) return ok();
  if (bytes.size() > buffer_.size() - used_) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (bytes.size() >= buffer_.size()) return write_all(bytes.data(), bytes.size());
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return ok();
}

Result<void> OutputFile::flush() {
  if (used_ == 0) return ok();
  // Whatever did reach the file is not written again after an error.
  const size_t pending = used_;
  used_ = 0;
  return write_all(buffer_.data(), pending);
}

Result<void> OutputFile::sync() {
  while (calls_.fsync(fd_.get()) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return ok();
}

void OutputFile::start_write_back(bool on) {
  if (on && !write_back_ && fd_) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  write_back_ = on;
}

void OutputFile::discard_and_close() {
  used_ = 0;
  fd_.reset();
}

Result<void> OutputFile::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = calls_.write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A regular file never takes zero bytes of a non-empty write; treat it as a device error
    // rather than spin.
    if (n == 0) return os_error(EIO);
    data += n;
    size -= static_cast<size_t>(n);
  }
  // Start the device write-back of what is written so far, without waiting for it: the fsync
  // that finishes the file then waits only for the last piece instead of the whole file, and
  // the disk works while the recording is read on. A failure here changes nothing; the fsync
  // still decides.
  if (write_back_) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return ok();
}

}  // namespace zelvan
