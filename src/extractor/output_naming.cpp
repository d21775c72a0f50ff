/*
 * Builds the names output files are written under and the errors shown when that fails.
 * stays_inside checks the levels of a path, join_levels makes the text to display, and
 * part_file_name and part_file_owners translate between a final name and its part files.
 * output_error adds a message and failure code but keeps the system's number, which is what
 * ends_the_run decides on.
 */
#include "extractor/output_naming.h"

#include <cerrno>
#include <utility>

#include "common/failure_codes.h"

namespace zelvan {

std::string join_levels(const std::vector<std::string>& levels) {
  std::string joined;
  for (const std::string& level : levels) {
    // An empty first level leaves no trace in the result, so stays_inside has to see the levels,
    // not the joined text.
    if (!joined.empty()) joined += '/';
    joined += level;
  }
  return joined;
}

bool stays_inside(const std::vector<std::string>& levels) {
  if (levels.empty()) return false;
  for (const std::string& level : levels) {
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    if (level.empty() || level == "." || level == ".." ||
        level.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return false;
    }
  }
  return true;
}

std::string part_file_name(const std::string& final_name, size_t index) {
  if (index == 0) return final_name + std::string(kPartFileSuffix);
  const std::string mark = "." + std::to_string(index + 1) + std::string(kPartFileSuffix);
  std::string base = final_name;
  constexpr size_t kMaxFileName = 255;
  if (base.size() + mark.size() > kMaxFileName) {
    // With ".2.zelvan-part" (14 bytes) a 255-byte name keeps 255 - 14 = 241 bytes. base[keep] is
    // the first byte dropped; if it continues a character, the cut moves back to that character's
    // start, so a three-byte one at 240 to 242 gives 240.
    size_t keep = kMaxFileName - mark.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  return base + mark;
}

std::vector<std::string> part_file_owners(const std::string& name) {
  if (!name.ends_with(kPartFileSuffix)) return {};
  std::vector<std::string> owners{name.substr(0, name.size() - kPartFileSuffix.size())};
  const std::string& first = owners.front();
  const size_t dot = first.rfind('.');
  // Digits after the last dot may be a version mark or part of the real name, so both readings are
  // returned.
  if (dot != std::string::npos && dot + 1 < first.size() &&
      first.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
    // substr copies before push_back can move the storage; `first` may dangle afterwards and must
    // not be used.
    owners.push_back(first.substr(0, dot));
  }
  return owners;
}

std::string output_error_message(std::string_view action, std::string_view display_name, const Error& error) {
  return "Could not " + std::string(action) + " for \"" + std::string(display_name) + "\": " + error.message +
         " \u2014 check free disk space and permissions";
}

std::string file_failure_message(std::string_view action, std::string_view display_name,
                                 std::string_view why) {
  return "Could not " + std::string(action) + " for \"" + std::string(display_name) +
         "\": " + std::string(why) + " \u2014 this file was left out; the others go on";
}

bool ends_the_run(int error_number) {
  switch (error_number) {
    case ENOSPC:  // the device is full
    case EDQUOT:  // so is the user's share of it
    case EROFS:   // it went read-only (a FAT stick with errors is remounted so)
    case EIO:     // it is failing
    case ENXIO:   // it is gone
    case ENODEV:
    case ENOTCONN:  // a FUSE file system whose program died
    case ESTALE:    // the output folder was removed or replaced
    case EACCES:    // the folder refuses this user: every file would fail alike
    // Descriptors or memory have run out, a shortage that the next file would most likely meet as
    // well.
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return true;
    default:  // EPERM, EINVAL, ENAMETOOLONG, EFBIG, EEXIST, EILSEQ, ...: this name or file
      return false;
  }
}

Error output_error(std::string_view action, std::string_view display_name, const Error& error) {
  using namespace failure_code;
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"create output directory", kOutputDirectory}, {"create output file", kOutputCreate},
      {"write output file", kOutputWrite},           {"flush output file", kOutputFlush},
      {"finalize output file", kOutputFinalize},
  };
  // Actions are matched by their exact text; one without a table entry keeps this write code.
  std::string_view code = kOutputWrite;
  for (const auto& [known, its_code] : kCodes) {
    if (known == action) code = its_code;
  }
  return coded(Error{output_error_message(action, display_name, error), error.os_error}, code,
               std::string(display_name));
}

}  // namespace zelvan
