// The rules of the file system that holds the output folder: what names it can hold and how
// large a file may be.
//
// Users write to what they have: the USB stick they recorded on (FAT32 or exFAT, as receivers
// format them) or a Windows disk (NTFS), often through FUSE (fusefat, exfat-fuse, ntfs-3g). Such
// a file system folds case ("Readme.txt" and "README.TXT" are one file), refuses \ : * ? " < > |,
// control characters and names that end in a dot or a blank, counts a name's length in UTF-16
// units, and FAT32 holds no file of 4 GiB or more. Linux file systems (ext4, btrfs, xfs, tmpfs)
// keep every name apart and count bytes.
//
//   const OutputFsRules rules = find_output_fs_rules(output_dir);
//   if (rules.folds_case) key = fold_case(level);
//   if (!file_size_fits(declared, rules)) fail_this_file(too_large_message(...));
//
// NTFS is taken to fold case although ntfs-3g keeps case twins apart: Windows, where such a
// disk ends up, cannot open both. A FUSE file system that cannot be identified gets the Windows
// rules, which never lose a file on a Linux file system either; only its largest file is then
// unknown (no limit).
//
// Everything but find_output_fs_rules is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvan {

enum class NameLengthUnit { bytes, utf16_units };

struct OutputFsRules {
  std::string type;            // "vfat", "exfat", "ntfs", "ext4", ... or "fuse" when unknown
  bool folds_case = false;     // names that differ only by case are the same name
  bool windows_names = false;  // refuses \ : * ? " < > |, control characters, a trailing . or blank
  NameLengthUnit length_unit = NameLengthUnit::bytes;
  size_t max_name_length = 255;  // in length_unit
  uint64_t max_file_size = std::numeric_limits<uint64_t>::max();
  bool operator==(const OutputFsRules&) const = default;
};

// The rules of a file system type as the kernel names it in /proc/self/mountinfo ("vfat",
// "exfat", "ntfs3", "fuse.fusefat", "fuseblk", ...). Anything not known as a Windows file system
// gets the Linux rules.
OutputFsRules rules_for_type(std::string_view type);

// The file system a volume's first sector (512 bytes or more) announces: "vfat", "exfat",
// "ntfs", or nothing.
std::optional<std::string> type_from_boot_sector(std::span<const uint8_t> sector);

// The file system type and source of the mount whose device is `major`:`minor`, from the text of
// /proc/self/mountinfo; nothing when no line has it.
struct MountEntry {
  std::string type;
  std::string source;
  bool operator==(const MountEntry&) const = default;
};
std::optional<MountEntry> mount_entry_for_device(std::string_view mountinfo, unsigned major, unsigned minor);

// The rules of the file system that holds `folder` (its nearest existing parent when it does not
// exist yet): the mount's type from /proc/self/mountinfo, or statfs's magic number when that
// cannot be read; a FUSE mount without a telling type is identified by its source's first sector
// when that can be read.
OutputFsRules find_output_fs_rules(const std::filesystem::path& folder);

// The key under which a name is one name on a file system that folds case: each character by its
// simple upper-case mapping (as exFAT's up-case table and NTFS's $UpCase do).
std::string fold_case(std::string_view utf8_name);

// A name's length in the file system's own units.
size_t name_length(std::string_view utf8_name, NameLengthUnit unit);

// Whether a file of `size` bytes can be held at all.
inline bool file_size_fits(uint64_t size, const OutputFsRules& rules) { return size <= rules.max_file_size; }

// "the file system of the output folder (vfat) holds no file larger than 4294967295 bytes; this
// file would be 4294967296 bytes"
std::string too_large_message(uint64_t size, const OutputFsRules& rules);

}  // namespace zelvan
