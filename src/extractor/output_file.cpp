#include "extractor/output_file.h"

#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zelvan {

OutputFile::OutputFile(FsFd fd, std::span<uint8_t> buffer) : fd_(std::move(fd)), buffer_(buffer) {}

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

Result<void> OutputFile::write_at(uint64_t at, std::span<const uint8_t> bytes) {
  if (at != buffer_at_ + used_) {
    if (auto flushed = flush(); !flushed) return flushed;
    buffer_at_ = at;
  }
  if (bytes.empty()) return ok();
  return append(bytes);
}

Result<void> OutputFile::flush() {
  if (used_ == 0) return ok();
  // Whatever did reach the file is not written again after an error.
  const size_t pending = used_;
  used_ = 0;
  return write_all(buffer_.data(), pending);
}

Result<void> OutputFile::sync() { return fd_.fs().sync(fd_.get()); }

void OutputFile::start_write_back(bool on) {
  if (on && !write_back_ && fd_) fd_.fs().start_writeback(fd_.get());
  write_back_ = on;
}

void OutputFile::discard_and_close() {
  used_ = 0;
  fd_.reset();
}

Result<void> OutputFile::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    auto n = fd_.fs().pwrite(fd_.get(), {data, size}, buffer_at_);
    if (!n) return n.error_value();
    // A regular file never takes zero bytes of a non-empty write; treat it as a device error
    // rather than spin.
    if (*n == 0) return os_error(EIO);
    data += *n;
    size -= *n;
    buffer_at_ += *n;
  }
  // Start the device write-back of what is written so far, without waiting for it: the fsync
  // that finishes the file then waits only for the last piece instead of the whole file, and
  // the disk works while the recording is read on. A failure here changes nothing; the fsync
  // still decides.
  if (write_back_) fd_.fs().start_writeback(fd_.get());
  return ok();
}

}  // namespace zelvan
