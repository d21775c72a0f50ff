#include "main/opened_recordings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/utf8_text.h"
#include "main/recording_files.h"

namespace zelvan {

OpenedRecordings check_opened_recordings(const std::vector<std::string>& paths, TakenFiles taken) {
  OpenedRecordings opened;
  for (const auto& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      const bool missing = errno == ENOENT || errno == ENOTDIR;
      opened.refused.push_back({path_text(path), missing ? "missing" : "unreadable"});
    } else if (!S_ISREG(info.st_mode)) {
      opened.refused.push_back({path_text(path), "notFile"});
    } else if (taken == TakenFiles::recordings_only && !is_recording_name(path)) {
      opened.refused.push_back({path_text(path), "notRecording"});
    } else if (::access(path.c_str(), R_OK) != 0) {
      opened.refused.push_back({path_text(path), "unreadable"});
    } else {
      opened.paths.push_back(path_text(path));
    }
  }
  return opened;
}

void refuse_not_local(OpenedRecordings& opened, const std::vector<std::string>& uris) {
  for (const auto& uri : uris) opened.refused.push_back({lossy_utf8(uri), "notLocal"});
}

std::string recordings_added_payload(const OpenedRecordings& opened) {
  nlohmann::ordered_json refused = nlohmann::ordered_json::array();
  for (const auto& r : opened.refused) refused.push_back({{"path", r.path}, {"reason", r.reason}});
  const nlohmann::ordered_json payload{{"paths", opened.paths}, {"refused", std::move(refused)}};
  // The replace handler matters: by default dump throws on a string that is not valid UTF-8.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvan
