/*
 * Checks how the rules of an output file system are found and applied. The type comes from
 * mountinfo text or from a volume's first sector, rules_for_type turns it into limits on names and
 * sizes, and fold_case, name_length and file_size_fits cover what those limits ask of a name or a
 * file. The inputs are literals, except in the local folder test, which asks about the machine it
 * runs on.
 */
#include "extractor/output_fs_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace zelvan {
namespace {

TEST(OutputFsRules, EachTypeHasItsRules) {
  // No limit is given as the largest uint64_t, so a 64-bit size cannot exceed it.
  constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* type;
    bool folds_case;
    bool windows_names;
    NameLengthUnit unit;
    uint64_t max_file_size;
  } cases[] = {
      {"vfat", true, true, NameLengthUnit::utf16_units, 0xFFFFFFFF},  // FAT32: 4 GiB - 1
      {"fuse.fusefat", true, true, NameLengthUnit::utf16_units, 0xFFFFFFFF},
      {"exfat", true, true, NameLengthUnit::utf16_units, kNoLimit},
      {"ntfs3", true, true, NameLengthUnit::utf16_units, kNoLimit},  // Windows folds, ntfs3 need not
      {"fuseblk", true, true, NameLengthUnit::utf16_units,
       kNoLimit},  // ntfs-3g, exfat-fuse: unknown, so careful
      {"fuse.sshfs", true, true, NameLengthUnit::utf16_units, kNoLimit},
      {"ext4", false, false, NameLengthUnit::bytes, kNoLimit},
      {"tmpfs", false, false, NameLengthUnit::bytes, kNoLimit},
      {"btrfs", false, false, NameLengthUnit::bytes, kNoLimit},
  };
  for (const auto& c : cases) {
    const OutputFsRules rules = rules_for_type(c.type);
    EXPECT_EQ(rules.type, c.type);
    EXPECT_EQ(rules.folds_case, c.folds_case) << c.type;
    EXPECT_EQ(rules.windows_names, c.windows_names) << c.type;
    EXPECT_EQ(rules.length_unit, c.unit) << c.type;
    // The number is the same for each type, but its unit is not: 255 two-byte letters are 255
    // UTF-16 units and fit, while as 510 bytes they do not.
    EXPECT_EQ(rules.max_name_length, 255u) << c.type;
    EXPECT_EQ(rules.max_file_size, c.max_file_size) << c.type;
  }
}

TEST(OutputFsRules, TheFirstSectorTellsWhatAVolumeIs) {
  // Makes a 512-byte sector of zeros with `text` at offset `at`. The text must end within the
  // sector, as the copy does not check it.
  const auto sector = [](size_t at, std::string_view text, bool signature) {
    std::vector<uint8_t> bytes(512, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    // Optional, so that a case can show that the type text alone is not enough.
    if (signature) {
      bytes[510] = 0x55;
      bytes[511] = 0xAA;
    }
    return bytes;
  };
  const struct {
    const char* why;
    std::vector<uint8_t> bytes;
    std::optional<std::string> type;
  } cases[] = {
      {"NTFS's OEM name", sector(3, "NTFS    ", true), "ntfs"},
      {"exFAT's", sector(3, "EXFAT   ", true), "exfat"},
      {"FAT32's type at 82", sector(82, "FAT32   ", true), "vfat"},
      {"FAT16's type at 54", sector(54, "FAT16   ", true), "vfat"},
      {"a FAT type without the boot signature", sector(82, "FAT32   ", false), std::nullopt},
      {"zeros", std::vector<uint8_t>(512, 0), std::nullopt},
      {"too short", std::vector<uint8_t>(100, 0), std::nullopt},
  };
  // The 100-byte case ends before offset 510, so the length has to be checked before the signature
  // is read.
  for (const auto& c : cases) EXPECT_EQ(type_from_boot_sector(c.bytes), c.type) << c.why;
}

TEST(OutputFsRules, MountinfoGivesTheTypeOfTheDevice) {
  // The third field is the device as major:minor, and the type and source follow the " - ".
  // Optional fields such as "shared:1" may stand before that separator, so the type has no fixed
  // position counted from the left.
  const std::string mountinfo =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "50 32 0:44 / /media/usb rw,nosuid,nodev,relatime - fuse.fusefat fusefat rw,user_id=0\n"
      "51 32 0:45 / /media/my\\040disk rw,relatime - fuseblk /dev/sdb\\0401 rw,allow_other\n"
      "60 32 0:45 / /mnt/again rw,relatime - fuseblk /dev/sdc1 rw\n"
      "broken line\n";
  EXPECT_EQ(mount_entry_for_device(mountinfo, 259, 2), (MountEntry{"ext4", "/dev/nvme0n1p2"}));
  EXPECT_EQ(mount_entry_for_device(mountinfo, 0, 44), (MountEntry{"fuse.fusefat", "fusefat"}));
  EXPECT_EQ(mount_entry_for_device(mountinfo, 0, 45), (MountEntry{"fuseblk", "/dev/sdc1"}))
      << "the last mount of a device is the one on top";
  EXPECT_EQ(mount_entry_for_device(mountinfo, 8, 1), std::nullopt);
  // An escape is exactly three octal digits: "\0401" is \040, a space, followed by the character
  // 1, not one longer number.
  EXPECT_EQ(mount_entry_for_device("51 32 0:45 / /m rw - fuseblk /dev/sdb\\0401 rw\n", 0, 45),
            (MountEntry{"fuseblk", "/dev/sdb 1"}))
      << "octal escapes undone";
}

TEST(OutputFsRules, ALocalFolderHasTheRulesOfItsFileSystem) {
  test::ScratchDir dir;
  // None of these three levels exists, so the answer has to come from an existing folder above
  // them.
  const OutputFsRules rules = find_output_fs_rules(dir / "not" / "made" / "yet");
  EXPECT_FALSE(rules.type.empty());
  // The scratch folder lies on the machine's own file system, never a Windows one here.
  EXPECT_FALSE(rules.folds_case) << rules.type;
  EXPECT_EQ(rules.length_unit, NameLengthUnit::bytes) << rules.type;
}

TEST(FoldCase, NamesThatDifferOnlyByCaseMeetInOneKey) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Readme.txt", "README.TXT", true},
      {"Ärger.txt", "ärger.txt", true},  // beyond ASCII, as exFAT's up-case table folds
      {"ΣΟΦΊΑ", "σοφία", true},
      {"گزارش.pdf", "گزارش.pdf", true},  // no case at all
      {"a.txt", "b.txt", false},
      {"straße", "STRASSE", false},    // simple mapping: ß stays one character
      {"file\xFF", "FILE\xFF", true},  // a stray byte is kept as it is
  };
  // Only whether the two keys are equal is checked, not what a key looks like. "straße" has six
  // characters and "STRASSE" seven, so a mapping of one character to one cannot make them meet.
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.same) << c.a << " / " << c.b;
}

TEST(NameLength, CountsInTheFileSystemsUnits) {
  const struct {
    const char* name;
    size_t bytes;
    // Characters above U+FFFF take two units: U+1F600 is 4 bytes and 2 units, and ".png" adds 4 to
    // both, giving 8 and 6.
    size_t utf16_units;
  } cases[] = {
      {"report.pdf", 10, 10},
      {"گزارش", 10, 5},          // two bytes, one unit each
      {"\U0001F600.png", 8, 6},  // an emoji: four bytes, a surrogate pair
      {"\u4E2D\u6587", 6, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_length(c.name, NameLengthUnit::bytes), c.bytes) << c.name;
    EXPECT_EQ(name_length(c.name, NameLengthUnit::utf16_units), c.utf16_units) << c.name;
  }
}

TEST(OutputFsRules, TooLargeMessageIsPlain) {
  const OutputFsRules fat = rules_for_type("vfat");
  // The limit itself still fits: 0xFFFFFFFF is 4294967295, and one byte more is refused.
  EXPECT_TRUE(file_size_fits(0xFFFFFFFF, fat));
  EXPECT_FALSE(file_size_fits(0x100000000, fat));
  EXPECT_EQ(
      too_large_message(4294967296, fat),
      "the file system of the output folder (vfat) holds no file larger than 4294967295 bytes; this file "
      "would be 4294967296 bytes");
}

}  // namespace
}  // namespace zelvan
