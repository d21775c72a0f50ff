/*
 * Identifies recordings by a sampled SHA-256 print, stores what a folder holds as a compact byte
 * string, and merges the file lists of two runs. Encoding and decoding mirror each other field by
 * field, so a change to one needs the same change in the other. File lists are kept in strictly
 * ascending name order: the lookup searches by halves, decoding rejects another order, and the
 * merge produces it.
 */
#include "extractor/folder_ledger.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "extractor/state_payload.h"

namespace zelvan {
namespace {

constexpr uint64_t kEndBlock = 64 << 10;
constexpr uint64_t kSpreadBlock = 4 << 10;
constexpr uint64_t kSpreadBlocks = 16;
constexpr size_t kMaxNameBytes = 4096;
// The highest state byte that decoding accepts; a state added after this one is rejected until
// this constant moves with it.
constexpr uint8_t kLastState = static_cast<uint8_t>(OnDisk::complete_newer_under_way);

using state_payload::Cursor;
using state_payload::put_varint;

// Loops because pread may return fewer bytes than asked for; its explicit offset leaves the
// descriptor's own position alone. An empty span succeeds without a read.
Result<void> read_exactly(int fd, uint64_t at, std::span<uint8_t> into) {
  for (size_t done = 0; done < into.size();) {
    const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return os_error(EIO);  // cut while it was read
    done += static_cast<size_t>(n);
  }
  return ok();
}

}  // namespace

// Reads at most 192 KiB however long the recording is: 64 at the head, 16 times 4 spread out, 64
// at the tail. Block sizes, positions and order all shape the digest, so changing one makes prints
// already stored stop matching.
Result<RecordingPrint> recording_print(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file check
  // below then turns it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return os_error(EINVAL);
  RecordingPrint print;
  print.size = static_cast<uint64_t>(info.st_size);
  // The blocks: the head, the spread ones, the tail; overlapping blocks of a small recording
  // are simply read twice.
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  blocks.emplace_back(0, std::min(kEndBlock, print.size));
  for (uint64_t k = 1; k <= kSpreadBlocks; ++k) {
    // Dividing by 17 keeps the blocks inside the file: for 1,700,000 bytes they start at 100,000,
    // 200,000 and so on to 1,600,000. Below 17 bytes they all start at 0.
    const uint64_t at = print.size / (kSpreadBlocks + 1) * k;
    blocks.emplace_back(at, std::min(kSpreadBlock, print.size - at));
  }
  const uint64_t tail = std::min(kEndBlock, print.size);
  blocks.emplace_back(print.size - tail, tail);
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  uint8_t size_bytes[8];
  // The size goes in lowest byte first, so the digest does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<uint8_t>(print.size >> (8 * i));
  g_checksum_update(sum.get(), size_bytes, sizeof size_bytes);
  std::vector<uint8_t> buffer(kEndBlock);
  for (const auto& [at, size] : blocks) {
    if (auto r = read_exactly(fd.get(), at, {buffer.data(), static_cast<size_t>(size)}); !r)
      return r.error_value();
    g_checksum_update(sum.get(), buffer.data(), static_cast<gssize>(size));
  }
  // Passed in as the room in the sample, and set by GLib to the bytes written.
  gsize length = print.sample.size();
  g_checksum_get_digest(sum.get(), print.sample.data(), &length);
  return print;
}

const FolderFile* EarlierRuns::find(const std::string& name) const {
  // Needs the files sorted by name. The pointer returned points into that vector and lasts only
  // until the vector changes.
  const auto it = std::lower_bound(files.begin(), files.end(), name,
                                   [](const FolderFile& f, const std::string& n) { return f.name < n; });
  return it != files.end() && it->name == name ? &*it : nullptr;
}

bool FolderLedger::has_read(const RecordingPrint& print) const {
  return std::find(recordings.begin(), recordings.end(), print) != recordings.end();
}

// Writes the files in the order given, so the caller must have them in ascending name order
// without duplicates, or decoding refuses the result.
std::string encode_folder_ledger(const FolderLedger& ledger) {
  std::string out;
  put_varint(out, ledger.recordings.size());
  for (const RecordingPrint& r : ledger.recordings) {
    put_varint(out, r.size);
    out.append(reinterpret_cast<const char*>(r.sample.data()), r.sample.size());
  }
  put_varint(out, ledger.files.size());
  for (const FolderFile& f : ledger.files) {
    put_varint(out, f.name.size());
    out += f.name;
    put_varint(out, f.declared_size);
    put_varint(out, f.size);
    out.push_back(static_cast<char>(f.state));
    put_varint(out, f.missing_bytes);
    put_varint(out, f.missing_range_count);
    put_varint(out, f.first_missing_ranges.size());
    for (const MissingRange& r : f.first_missing_ranges) {
      put_varint(out, r.start);
      // The length is stored instead of the end: a range from 100 to 150 is written as 100, 50.
      put_varint(out, r.end - r.start);
    }
  }
  return out;
}

// All or nothing: a payload that is cut short, out of order or followed by extra bytes gives
// nullopt, never a partial ledger.
std::optional<FolderLedger> decode_folder_ledger(std::string_view payload) {
  Cursor in(payload);
  FolderLedger ledger;
  // A recording takes at least 33 bytes, one for the size and 32 for the digest, which bounds the
  // count by the bytes left.
  const uint64_t recordings = in.varint(std::min<uint64_t>(kMaxLedgerRecordings, in.left() / 33));
  for (uint64_t k = 0; k < recordings && in.good(); ++k) {
    RecordingPrint r;
    r.size = in.varint();
    const std::string_view sample = in.take(r.sample.size());
    if (!in.good()) break;
    std::memcpy(r.sample.data(), sample.data(), sample.size());
    ledger.recordings.push_back(r);
  }
  // Every entry takes at least eight bytes.
  const uint64_t files = in.varint(in.left() / 8);
  for (uint64_t k = 0; k < files && in.good(); ++k) {
    FolderFile f;
    f.name = std::string(in.take(in.varint(kMaxNameBytes)));
    if (in.good() && f.name.empty()) return std::nullopt;
    // Strictly ascending, so a repeated name is refused as well.
    if (!ledger.files.empty() && in.good() && !(ledger.files.back().name < f.name)) return std::nullopt;
    f.declared_size = in.varint();
    f.size = in.varint();
    const std::string_view state = in.take(1);
    if (!in.good()) break;
    if (static_cast<uint8_t>(state[0]) > kLastState) return std::nullopt;
    f.state = static_cast<OnDisk>(state[0]);
    f.missing_bytes = in.varint(f.declared_size);
    f.missing_range_count = in.varint();
    const uint64_t ranges = in.varint(std::min<uint64_t>(kListedMissingRanges, f.missing_range_count));
    uint64_t at = 0;
    for (uint64_t r = 0; r < ranges && in.good(); ++r) {
      const uint64_t start = in.varint(f.declared_size);
      const uint64_t length = in.varint(f.declared_size - start);
      // Ranges must be non-empty and must not overlap: after 100 to 150, the next may start at 150
      // but not at 149.
      if (start < at || length == 0) return std::nullopt;
      f.first_missing_ranges.push_back({start, start + length});
      at = start + length;
    }
    ledger.files.push_back(std::move(f));
  }
  // The loops above stop early on a bad read; this check turns that into a refusal.
  if (!in.good() || in.left() != 0) return std::nullopt;
  return ledger;
}

// This run's entry replaces an earlier one of the same name: a, b, d merged with b, c gives a, the
// new b, c, d.
std::vector<FolderFile> merge_folder_files(std::vector<FolderFile> earlier, std::vector<FolderFile> now) {
  // Each list by name, the last entry of a name counting; then one pass over both, moving the
  // entries (a list of tens of thousands of files is not copied, nor put in a map).
  for (FolderFile& f : earlier) f.from_earlier = f.state != OnDisk::incomplete;
  sort_by_name_last_wins(earlier);
  sort_by_name_last_wins(now);
  if (earlier.empty()) return now;  // a first run into the folder: its list as it is
  std::vector<FolderFile> merged;
  merged.reserve(earlier.size() + now.size());
  size_t e = 0;
  for (FolderFile& f : now) {
    while (e < earlier.size() && earlier[e].name < f.name) merged.push_back(std::move(earlier[e++]));
    if (e < earlier.size() && earlier[e].name == f.name) ++e;  // this run's entry in its place
    merged.push_back(std::move(f));
  }
  while (e < earlier.size()) merged.push_back(std::move(earlier[e++]));
  return merged;
}

void sort_by_name_last_wins(std::vector<FolderFile>& list) {
  const auto by_name = [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; };
  // The lists come sorted; only another order is sorted here.
  if (!std::is_sorted(list.begin(), list.end(), by_name)) std::stable_sort(list.begin(), list.end(), by_name);
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    // With a, a, b the first a is skipped, the second moves to index 0 and b to index 1; the
    // leftover tail is erased.
    if (i + 1 < list.size() && list[i + 1].name == list[i].name) continue;  // a later one of its name
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<ptrdiff_t>(kept), list.end());
}

}  // namespace zelvan
