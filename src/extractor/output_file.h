// OutputFile: an open part file behind a 1 MiB write buffer.
//
// Appends are gathered in the buffer; a run that does not fit flushes the buffer first, and a
// run at least as large as the buffer goes to the file directly, so long bodies are written in
// large pieces. Bytes go to the file at its own offset (pwrite), which starts at 0 and follows
// the appends; write_at moves it, so that a copy can leave holes to be filled later. Errors
// come back as the errno of the failing call.
//
// Threading: used only by the output store's thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "common/result.h"
#include "extractor/buffer_sizes.h"
#include "extractor/output_fs.h"

namespace zelvan {

class OutputFile {
 public:
  // Takes ownership of `fd`; `buffer` (kOutputBufferSize bytes in a run) is borrowed for the file's
  // life.
  OutputFile(FsFd fd, std::span<uint8_t> buffer);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closing writes what is still buffered (errors ignored): an abandoned run leaves the part file
  // with every byte received, but nothing is synced.
  ~OutputFile();

  // Returns the errno of a failed write.
  [[nodiscard]] Result<void> append(std::span<const uint8_t> bytes);
  // Takes the bytes into the buffer when they fit without filling it, which is what append would
  // do; false (nothing taken) otherwise, and the caller appends. Inline: it runs once per packet.
  bool buffer_if_room(std::span<const uint8_t> bytes) {
    if (bytes.size() >= buffer_.size() - used_) return false;
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  // Appends `bytes` at file offset `at`: after the bytes before them without a flush, elsewhere
  // after writing out the buffer (no bytes: only moves there).
  [[nodiscard]] Result<void> write_at(uint64_t at, std::span<const uint8_t> bytes);
  // Another size of buffer at the same place, holding the bytes buffered so far (at least as many
  // as that): a part of the buffer can be lent out while the file is young.
  void set_buffer(std::span<uint8_t> buffer) { buffer_ = buffer; }
  // Writes out the buffer; returns the errno of a failed write.
  [[nodiscard]] Result<void> flush();
  // Whether each write starts the device's write-back at once (the default). Off for a file that
  // may yet be deleted unsynced: its pages then stay in memory, and a deleted file's pages never
  // reach the device. Turning it on starts write-back of what is written so far.
  void start_write_back(bool on);
  // fsync, repeated while it is interrupted; any other failure (EIO, or EINVAL / ENOTSUP from a
  // file system that cannot sync) is returned, because the bytes may never reach the device.
  [[nodiscard]] Result<void> sync();
  // Closes without writing the buffer (after an error, when its bytes are known to be lost).
  void discard_and_close();

 private:
  Result<void> write_all(const uint8_t* data, size_t size);

  FsFd fd_;
  std::span<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t buffer_at_ = 0;  // the file offset of the buffer's first byte
  bool write_back_ = true;
};

}  // namespace zelvan
