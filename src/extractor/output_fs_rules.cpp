/*
 * Works out which names and file sizes the output folder's file system accepts.
 * find_output_fs_rules stats the folder or an existing parent, finds that device's type in
 * mountinfo, and falls back on statfs when no line matches. rules_for_type turns the type into
 * rules, and a FUSE type without a size limit is refined from the volume's first sector if that
 * can be read. The other public functions measure, fold and report by those rules.
 */
#include "extractor/output_fs_rules.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "extractor/text_encodings.h"

namespace zelvan {
namespace {

constexpr uint64_t kFat32LargestFile = 0xFFFFFFFFull;  // 4 GiB - 1

// Leaves max_file_size unlimited; rules_for_type lowers it for FAT, and find_output_fs_rules takes
// an unlimited FUSE type as one worth probing.
OutputFsRules windows_rules(std::string type) {
  OutputFsRules rules;
  rules.type = std::move(type);
  rules.folds_case = true;
  rules.windows_names = true;
  rules.length_unit = NameLengthUnit::utf16_units;
  rules.max_name_length = 255;
  return rules;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string unescape_octal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Example: \040 gives (0 << 6) | (4 << 3) | 0 = 32, a blank. A backslash without three octal
    // digits after it is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> type_of_source(const std::string& source) {
  if (source.empty() || source[0] != '/') return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat below lets just regular files
  // (disk images) and block devices be read.
  const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::array<uint8_t, 512> sector{};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
    got = ::pread(fd, sector.data(), sector.size(), 0);
  }
  ::close(fd);
  if (got != static_cast<ssize_t>(sector.size())) return std::nullopt;
  return type_from_boot_sector(sector);
}

std::string read_mountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  // If the file cannot be opened the text stays empty, no line matches, and the caller turns to
  // statfs.
  text << in.rdbuf();
  return text.str();
}

// statfs's magic numbers, for when mountinfo cannot be read.
std::string type_from_magic(long magic) {
  switch (static_cast<unsigned long>(magic)) {
    case 0x4d44:
      return "vfat";
    case 0x2011BAB0:
      return "exfat";
    case 0x5346544e:
      return "ntfs";
    case 0x7366746e:
      return "ntfs3";
    case 0x65735546:
      return "fuse";
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    default:
      return "unknown";
  }
}

}  // namespace

OutputFsRules rules_for_type(std::string_view type) {
  // Tested before the general "fuse." prefix below, which would also match "fuse.fusefat" and
  // leave it without the size limit.
  if (type == "vfat" || type == "msdos" || type == "fat" || type == "fuse.fusefat") {
    OutputFsRules rules = windows_rules(std::string(type));
    rules.max_file_size = kFat32LargestFile;
    return rules;
  }
  if (type == "exfat" || type == "fuse.exfat" || type == "fuseblk.exfat")
    return windows_rules(std::string(type));
  if (type == "ntfs" || type == "ntfs3" || type == "fuse.ntfs-3g" || type == "fuseblk.ntfs" ||
      type == "fuse.ntfs" || type == "fuseblk.ntfs-3g") {
    return windows_rules(std::string(type));
  }
  // A FUSE file system that does not say what it is: most likely a Windows one (ntfs-3g and
  // exfat-fuse name themselves only "fuseblk").
  if (type == "fuse" || type == "fuseblk" || starts_with(type, "fuse.") || starts_with(type, "fuseblk.")) {
    return windows_rules(std::string(type));
  }
  OutputFsRules rules;
  rules.type = std::string(type);
  return rules;
}

std::optional<std::string> type_from_boot_sector(std::span<const uint8_t> sector) {
  // text_at checks no bounds itself; this length covers its offsets and the two signature bytes.
  if (sector.size() < 512) return std::nullopt;
  const auto text_at = [&](size_t at, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(sector.data()) + at, size);
  };
  // The names at offset 3 come first because NTFS and exFAT sectors end in 55 AA too. Offset 82
  // holds the type text of FAT32 and offset 54 that of FAT12 and FAT16, hence the three-letter
  // comparison.
  if (text_at(3, 8) == "NTFS    ") return "ntfs";
  if (text_at(3, 8) == "EXFAT   ") return "exfat";
  const bool signed_sector = sector[510] == 0x55 && sector[511] == 0xAA;
  if (signed_sector && (text_at(82, 5) == "FAT32" || text_at(54, 3) == "FAT")) return "vfat";
  return std::nullopt;
}

std::optional<MountEntry> mount_entry_for_device(std::string_view mountinfo, unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::optional<MountEntry> found;
  size_t start = 0;
  while (start < mountinfo.size()) {
    size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(start, end - start);
    start = end + 1;
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < line.size();) {
      const size_t blank = std::min(line.find(' ', at), line.size());
      if (blank > at) fields.push_back(line.substr(at, blank - at));
      at = blank + 1;
    }
    if (fields.size() < 3 || fields[2] != device) continue;
    // The number of optional fields before "-" varies, so type and source are counted from it. In
    // the sample line, fields[2] is 98:0 and the separator is followed by ext3 and /dev/root.
    const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (separator == fields.end() || fields.end() - separator < 3) continue;
    // The last mount of the device is the one on top.
    found = MountEntry{std::string(separator[1]), unescape_octal(separator[2])};
  }
  return found;
}

OutputFsRules find_output_fs_rules(const std::filesystem::path& folder) {
  std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
  struct stat info {};
  // For /media/stick/new/sub with only /media/stick present, two steps up reach the stick, whose
  // rules the new folders will share. The root has no relative part and ends the climb.
  while (::stat(at.c_str(), &info) != 0) {
    if (!at.has_relative_path() || at.parent_path() == at) return rules_for_type("unknown");
    at = at.parent_path();
  }
  const auto entry = mount_entry_for_device(read_mountinfo(), major(info.st_dev), minor(info.st_dev));
  std::string type;
  if (entry) {
    type = entry->type;
  } else {
    // Also reached when mountinfo is readable but has no line for the device, as with btrfs
    // subvolumes, which report their own numbers.
    struct statfs fs {};
    type = ::statfs(at.c_str(), &fs) == 0 ? type_from_magic(fs.f_type) : "unknown";
  }
  OutputFsRules rules = rules_for_type(type);
  // A type that already has a limit, such as fuse.fusefat, needs no probing. The volume's path
  // comes from the entry.
  if (rules.type.starts_with("fuse") && rules.max_file_size == std::numeric_limits<uint64_t>::max() &&
      entry) {
    // "fuseblk" and the like: the volume itself may tell what it is.
    if (const auto by_sector = type_of_source(entry->source)) {
      // Example: a "fuseblk" mount whose sector says vfat gets the 4294967295-byte limit and the
      // type "fuseblk (vfat)".
      OutputFsRules told = rules_for_type(*by_sector);
      told.type = type + " (" + *by_sector + ")";
      return told;
    }
  }
  return rules;
}

std::string fold_case(std::string_view utf8_name) {
  std::string folded;
  folded.reserve(utf8_name.size());
  const gchar* p = utf8_name.data();
  const gchar* end = p + utf8_name.size();
  while (p < end) {
    // -1 marks a malformed sequence, -2 one cut off by the end. Copying a single byte and trying
    // again keeps names with different bad bytes apart.
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      folded += *p++;  // not UTF-8: kept as it is
      continue;
    }
    // One character maps to one: "Readme.txt" becomes "README.TXT", but a German sharp s stays
    // instead of becoming SS. The byte length can still change.
    append_utf8(folded, static_cast<char32_t>(g_unichar_toupper(c)));
    p = g_utf8_next_char(p);
  }
  return folded;
}

size_t name_length(std::string_view utf8_name, NameLengthUnit unit) {
  if (unit == NameLengthUnit::bytes) return utf8_name.size();
  size_t units = 0;
  // Expects valid UTF-8. An ASCII letter, a two-byte and a four-byte character take 7 bytes but 1
  // + 1 + 2 = 4 units.
  for (size_t i = 0; i < utf8_name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8_name[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte characters are surrogate pairs
  }
  return units;
}

std::string too_large_message(uint64_t size, const OutputFsRules& rules) {
  return "the file system of the output folder (" + rules.type + ") holds no file larger than " +
         std::to_string(rules.max_file_size) + " bytes; this file would be " + std::to_string(size) +
         " bytes";
}

}  // namespace zelvan
