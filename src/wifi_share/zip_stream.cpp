/*
 * Produces a stored zip archive piece by piece as the reader asks for it, with its exact length
 * worked out beforehand. The constructor lays out offsets and sizes from the listed entries.
 * read() then steps through the phases, handing out small records from pending_ and file bytes
 * straight from the open file. Each entry's CRC and times are kept in entries_ until the central
 * directory is written at the end. The size constants and the code that writes the records must
 * agree byte for byte, or the offsets and the announced length are wrong.
 */
#include "wifi_share/zip_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace zelvan {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

constexpr uint16_t kFlagDataDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8Names = 1 << 11;
constexpr uint16_t kVersionPlain = 20;  // 2.0: stored files, folders
constexpr uint16_t kVersionZip64 = 45;  // 4.5: ZIP64 records
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kRegularFileMode = 0100644;

// Both the limit and the marker: a field of all ones sends the unzip tool to the ZIP64 record, so
// values equal to the limit count as too large.
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMax16 = 0xFFFF;

constexpr uint64_t kLocalHeaderSize = 30;
// A 4-byte head and two 8-byte sizes; the offset is only ever written in the central directory.
constexpr uint64_t kLocalZip64Extra = 20;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kEndSize = 22;

void put16(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t value) {
  put32(out, value & kMax32);
  put32(out, value >> 32);
}

// Signature and CRC take 4 bytes each, then come two sizes of 4 or 8 bytes.
uint64_t descriptor_size(bool zip64) { return zip64 ? 24 : 16; }

// The central directory's ZIP64 field holds, in this order, each of the three values that does
// not fit its 32-bit field: size, compressed size, local header offset.
bool offset_in_zip64_field(uint64_t offset, bool force) { return force || offset >= kMax32; }

// Must match what central_directory() writes. A 10-byte name with ZIP64 sizes and a small offset
// takes 46 + 10 + 4 + 16 = 76 bytes.
uint64_t central_header_size(const std::string& name, bool zip64, uint64_t offset, bool force) {
  const uint64_t fields = (zip64 ? 2 : 0) + (offset_in_zip64_field(offset, force) ? 1 : 0);
  return kCentralHeaderSize + name.size() + (fields > 0 ? 4 + 8 * fields : 0);
}

bool needs_zip64_end(std::size_t count, uint64_t directory_size, uint64_t directory_offset, bool force) {
  return force || count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32;
}

// MS-DOS date and time (local time, two-second steps); before 1980 the format's first day.
void dos_time_of(time_t when, uint16_t& dos_time, uint16_t& dos_date) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;
    return;
  }
  // Seconds are halved to fit five bits: 13:45:31 becomes 13, 45 and 15, read back as 13:45:30.
  dos_time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

}  // namespace

// Lays out the whole archive without opening a file. One 100-byte file named "a.txt" takes 30 + 5
// + 100 + 16 = 151 bytes, so the directory starts at 151, and the total is 151 + 51 + 22 = 224.
ZipStream::ZipStream(std::vector<ZipEntrySource> entries, Opener open, bool force_zip64)
    : open_(std::move(open)), force_zip64_(force_zip64) {
  entries_.reserve(entries.size());
  uint64_t offset = 0;
  for (auto& source : entries) {
    Entry entry;
    entry.offset = offset;
    // Decided by size alone; a small file far into the archive needs ZIP64 only for its offset, in
    // the central directory.
    entry.zip64 = force_zip64 || source.size >= kMax32;
    offset += kLocalHeaderSize + source.archive_name.size() + (entry.zip64 ? kLocalZip64Extra : 0) +
              source.size + descriptor_size(entry.zip64);
    // Moved only after its size and name length have been used above.
    entry.source = std::move(source);
    entries_.push_back(std::move(entry));
  }
  directory_offset_ = offset;
  uint64_t directory_size = 0;
  for (const Entry& entry : entries_) {
    directory_size += central_header_size(entry.source.archive_name, entry.zip64, entry.offset, force_zip64);
  }
  total_size_ = directory_offset_ + directory_size + kEndSize +
                (needs_zip64_end(entries_.size(), directory_size, directory_offset_, force_zip64)
                     ? kZip64EndSize + kZip64LocatorSize
                     : 0);
}

// Compares the open descriptor, not the path, so it judges the very file whose bytes are sent. An
// opener that failed is caught here too.
bool ZipStream::file_as_listed() const {
  const Entry& entry = entries_[current_];
  struct stat info {};
  if (!file_ || ::fstat(file_.get(), &info) != 0) return false;
  const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return static_cast<uint64_t>(info.st_size) == entry.source.size && modified == entry.source.modified_ns;
}

bool ZipStream::start_entry() {
  Entry& entry = entries_[current_];
  file_ = open_(entry.source.location);
  if (!file_as_listed()) return false;
  // Read once from start to end: a larger read-ahead keeps the disk ahead of the network.
  (void)::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Kept in the entry because the central directory repeats the same time and date.
  dos_time_of(static_cast<time_t>(entry.source.modified_ns / 1'000'000'000), entry.dos_time, entry.dos_date);
  entry.crc = 0;
  data_left_ = entry.source.size;

  // With bit 3 the CRC and the sizes follow the data; here they are zero (ZIP64: all ones in the
  // 32-bit fields, zeros in the extra field).
  std::string& out = pending_;
  out.clear();
  pending_pos_ = 0;
  put32(out, kLocalHeaderSignature);
  put16(out, entry.zip64 ? kVersionZip64 : kVersionPlain);
  put16(out, kFlagDataDescriptor | kFlagUtf8Names);
  put16(out, 0);  // stored
  put16(out, entry.dos_time);
  put16(out, entry.dos_date);
  put32(out, 0);
  put32(out, entry.zip64 ? kMax32 : 0);
  put32(out, entry.zip64 ? kMax32 : 0);
  put16(out, entry.source.archive_name.size());
  put16(out, entry.zip64 ? kLocalZip64Extra : 0);
  out += entry.source.archive_name;
  if (entry.zip64) {
    put16(out, kZip64ExtraId);
    put16(out, 16);
    put64(out, 0);
    put64(out, 0);
  }
  return true;
}

std::size_t ZipStream::read_data(char* out, std::size_t capacity) {
  // The minimum is taken in 64 bits, before narrowing, and keeps bytes beyond the listed size out
  // of the entry.
  const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(capacity, data_left_));
  std::size_t got = 0;
  while (got < wanted) {
    // A read may return less than asked, so the loop goes on until the piece is full; end of file
    // before that means failure.
    const ssize_t n = ::read(file_.get(), out + got, wanted - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return kBroken;  // shrunk or unreadable
    }
  }
  Entry& entry = entries_[current_];
  // The zip's CRC-32 (zlib's), with carry-less multiplication where the processor has it: about
  // three times zlib's speed here, which the zip needs to keep up with a plain download.
  entry.crc = ::crc32_gzip_refl(entry.crc, reinterpret_cast<const unsigned char*>(out), wanted);
  data_left_ -= wanted;
  return wanted;
}

// Runs after the last entry, when every CRC is known; the offsets are those fixed by the
// constructor.
std::string ZipStream::central_directory() const {
  std::string out;
  for (const Entry& entry : entries_) {
    const bool offset_field = offset_in_zip64_field(entry.offset, force_zip64_);
    const uint64_t fields = (entry.zip64 ? 2 : 0) + (offset_field ? 1 : 0);
    const bool zip64_record = entry.zip64 || offset_field;
    put32(out, kCentralHeaderSignature);
    put16(out, kMadeByUnix | (zip64_record ? kVersionZip64 : kVersionPlain));
    put16(out, zip64_record ? kVersionZip64 : kVersionPlain);
    put16(out, kFlagDataDescriptor | kFlagUtf8Names);
    put16(out, 0);
    put16(out, entry.dos_time);
    put16(out, entry.dos_date);
    put32(out, entry.crc);
    put32(out, entry.zip64 ? kMax32 : entry.source.size);
    put32(out, entry.zip64 ? kMax32 : entry.source.size);
    put16(out, entry.source.archive_name.size());
    put16(out, fields > 0 ? 4 + 8 * fields : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // With Unix as the maker, the upper 16 bits of the external attributes hold the file mode.
    put32(out, static_cast<uint64_t>(kRegularFileMode) << 16);
    put32(out, offset_field ? kMax32 : entry.offset);
    out += entry.source.archive_name;
    if (fields > 0) {
      put16(out, kZip64ExtraId);
      // Counts the values without the 4-byte head, which the extra length above includes.
      put16(out, 8 * fields);
      if (entry.zip64) {
        put64(out, entry.source.size);
        put64(out, entry.source.size);
      }
      if (offset_field) put64(out, entry.offset);
    }
  }
  // Taken before the end records are appended to the same string, as they are not part of the
  // directory.
  const uint64_t directory_size = out.size();
  const uint64_t count = entries_.size();
  if (needs_zip64_end(entries_.size(), directory_size, directory_offset_, force_zip64_)) {
    const uint64_t zip64_end_offset = directory_offset_ + directory_size;
    put32(out, kZip64EndSignature);
    // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
    put64(out, kZip64EndSize - 12);
    put16(out, kMadeByUnix | kVersionZip64);
    put16(out, kVersionZip64);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset_);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);
    put64(out, zip64_end_offset);
    put32(out, 1);
  }
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  // Capped, not cut: 70,000 entries give 65,535 here, and the real count stands in the ZIP64
  // record.
  put16(out, std::min(count, kMax16));
  put16(out, std::min(count, kMax16));
  put32(out, std::min(directory_size, kMax32));
  put32(out, std::min(directory_offset_, kMax32));
  put16(out, 0);  // comment
  return out;
}

// Fills the buffer across as many phases as fit; a short count means the end or a break.
std::size_t ZipStream::read(char* out, std::size_t capacity) {
  if (broken_) return kBroken;
  std::size_t given = 0;
  // Bytes already given in this call are real ones; the break shows at the next call.
  auto broken = [&] {
    broken_ = true;
    file_.reset();
    return given > 0 ? given : kBroken;
  };
  while (given < capacity && phase_ != Phase::kDone) {
    // Pending bytes go out before the phase is looked at, so phase_ names the step that follows
    // them. Records larger than the buffer continue at the next call.
    if (pending_pos_ < pending_.size()) {
      const std::size_t n = std::min(capacity - given, pending_.size() - pending_pos_);
      std::memcpy(out + given, pending_.data() + pending_pos_, n);
      pending_pos_ += n;
      given += n;
      continue;
    }
    switch (phase_) {
      case Phase::kHeader:
        // Also true at once for an empty list, which gives an archive of end records only.
        if (current_ == entries_.size()) {
          pending_ = central_directory();
          pending_pos_ = 0;
          phase_ = Phase::kDirectory;
        } else {
          if (!start_entry()) return broken();
          phase_ = Phase::kData;
        }
        break;
      case Phase::kData:
        // An empty file has nothing left from the start and goes straight to its descriptor.
        if (data_left_ > 0) {
          const std::size_t read = read_data(out + given, capacity - given);
          if (read == kBroken) return broken();
          given += read;
        } else {
          // Written to, grown or replaced while it was read: its bytes may mix two versions.
          if (!file_as_listed()) return broken();
          file_.reset();
          const Entry& entry = entries_[current_];
          pending_.clear();
          pending_pos_ = 0;
          put32(pending_, kDescriptorSignature);
          put32(pending_, entry.crc);
          // The width must follow the local header's choice, as descriptor_size() counted it.
          if (entry.zip64) {
            put64(pending_, entry.source.size);
            put64(pending_, entry.source.size);
          } else {
            put32(pending_, entry.source.size);
            put32(pending_, entry.source.size);
          }
          phase_ = Phase::kDescriptor;
        }
        break;
      case Phase::kDescriptor:
        // Reached only once the descriptor has been given out completely.
        ++current_;
        phase_ = Phase::kHeader;
        break;
      case Phase::kDirectory:
        pending_.clear();
        // Frees the directory's memory, which grows with the number of entries, even if the stream
        // object lives on.
        pending_.shrink_to_fit();
        pending_pos_ = 0;
        phase_ = Phase::kDone;
        break;
      case Phase::kDone:
        break;
    }
  }
  return given;
}

}  // namespace zelvan
