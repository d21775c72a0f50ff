// Recordings that reach the window from outside the page: the command line, "Open with" from a
// file manager (also into a window already open), and files dropped on the window.
//
// Each path is checked the way the page needs it: a file that exists and is a regular file (or a
// link to one) is taken; anything else is refused with a reason, and the page says so. The
// result goes to the page as the "recordings-added" event:
//   {"paths":["/r/rec_1.ts"],"refused":[{"path":"/r/gone.ts","reason":"missing"}]}
// reason: "missing" (nothing there), "notFile" (a folder, a device, ...), "unreadable" (the
// program may not read it), "notLocal" (a URI that names no file on this computer). Paths are texts; bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <vector>

namespace zelvan {

inline constexpr const char* kRecordingsAddedEvent = "recordings-added";

struct RefusedRecording {
  std::string path;
  std::string reason;
  bool operator==(const RefusedRecording&) const = default;
};

struct OpenedRecordings {
  std::vector<std::string> paths;
  std::vector<RefusedRecording> refused;
  bool empty() const { return paths.empty() && refused.empty(); }
};

// Looks at each path in the file system (following links).
OpenedRecordings check_opened_recordings(const std::vector<std::string>& paths);

// Adds URIs that name no local file, refused as "notLocal".
void refuse_not_local(OpenedRecordings& opened, const std::vector<std::string>& uris);

// The event's payload, compact JSON.
std::string recordings_added_payload(const OpenedRecordings& opened);

}  // namespace zelvan
