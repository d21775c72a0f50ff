// ZipStream: a zip archive of files, written while it is read, for "download all".
//
// The archive is plain enough for every unzip tool and a phone's file manager:
//  - entries are stored, not compressed (the broadcast's videos and archives do not shrink, and
//    storing keeps the download as fast as a single file's);
//  - names are UTF-8 with the language-encoding flag (bit 11), so Persian names arrive intact;
//  - each entry's CRC-32 is known only once its bytes have gone out, so it follows them in a
//    data descriptor (bit 3) and in the central directory;
//  - ZIP64 records appear where a size or an offset reaches 4 GiB (or always, `force_zip64`).
//
// The archive's length is fixed at the start from the listed sizes and times, so the browser can
// show a progress bar. Every entry must then be sent as it was listed: a file that can no longer
// be opened, or whose size or modification time is not the listed one when it is opened, while
// it is read or once it has been read (it shrank, grew, was replaced or written to), breaks the
// stream (BodyStream::kBroken) before its data descriptor: the archive ends short and the client
// sees a failed download, never an archive that passes its checks with bytes that were not in
// the file.
//
// Memory: one open file at a time and the central directory (about 100 bytes per entry); the
// bytes of the files go straight from the file into the reader's buffer.
//
// Threading: one reader at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "wifi_share/body_stream.h"

namespace zelvan {

struct ZipEntrySource {
  std::string archive_name;  // UTF-8, "/" between folders
  std::string location;      // what the opener is given to open the file
  uint64_t size = 0;         // the bytes the entry holds
  int64_t modified_ns = 0;   // the file's modification time when listed, ns since the epoch
};

class ZipStream final : public BodyStream {
 public:
  // Opens one entry's file for reading; an invalid descriptor when it cannot.
  using Opener = std::function<UniqueFd(const std::string& location)>;

  ZipStream(std::vector<ZipEntrySource> entries, Opener open, bool force_zip64 = false);

  [[nodiscard]] uint64_t size() const override { return total_size_; }
  std::size_t read(char* out, std::size_t capacity) override;

 private:
  struct Entry {
    ZipEntrySource source;
    uint64_t offset = 0;  // of its local header
    bool zip64 = false;
    uint32_t crc = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
  };
  enum class Phase { kHeader, kData, kDescriptor, kDirectory, kDone };

  // false when the entry's file is not as listed.
  bool start_entry();
  bool file_as_listed() const;
  // The bytes read, or kBroken.
  std::size_t read_data(char* out, std::size_t capacity);
  std::string central_directory() const;

  std::vector<Entry> entries_;
  Opener open_;
  bool force_zip64_ = false;
  uint64_t directory_offset_ = 0;
  uint64_t total_size_ = 0;

  Phase phase_ = Phase::kHeader;
  bool broken_ = false;
  std::size_t current_ = 0;  // the entry being sent
  UniqueFd file_;            // its open file
  uint64_t data_left_ = 0;   // of its bytes
  std::string pending_;      // header or directory bytes not yet given out
  std::size_t pending_pos_ = 0;
};

}  // namespace zelvan
