/*
 * Refuses recordings whose path leads to something other than a regular file, stopping at the
 * first one and naming its kind in the error.
 */
#include "extractor/recording_check.h"

#include <sys/stat.h>

#include "common/failure_codes.h"
#include "common/utf8_text.h"

namespace zelvan {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  // Null covers regular files and unrecognised kinds; the error is then worded without a kind.
  return nullptr;
}

}  // namespace

Error not_a_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  const char* kind = ::stat(path.c_str(), &info) == 0 ? kind_of(info.st_mode) : nullptr;
  const std::string what =
      kind ? std::string("it is ") + kind + ", not a regular file" : "not a regular file";
  return coded(Error{"Cannot read \"" + path_text(path) + "\": " + what}, failure_code::kRecordingNotFile,
               path_text(path));
}

Result<void> check_recordings(const std::vector<std::filesystem::path>& sources) {
  for (const auto& path : sources) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes and a link to a folder is refused.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return not_a_regular_file(path);
  }
  return ok();
}

}  // namespace zelvan
