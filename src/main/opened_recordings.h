// Recordings that reach the window from outside the page: the command line, "Open with" from a
// file manager (also into a window already open), and files dropped on the window.
//
// Each path is checked the way the page needs it: a file that exists and is a regular file (or a
// link to one) is taken; anything else is refused with a reason, and the page says so. The
// result goes to the page as the "recordings-added" event:
//   {"paths":["/r/rec_1.ts"],"refused":[{"path":"/r/gone.ts","reason":"missing"}]}
// reason: "missing" (nothing there), "notFile" (a folder, a device, ...), "unreadable" (the
// program may not read it), "notLocal" (a URI that names no file on this computer),
// "notRecording" (a file whose name has none of the recordings' extensions, refused where only
// recordings are taken: a drop). Paths are texts; bytes that are not UTF-8 become U+FFFD.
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

// Which files a way of adding recordings takes: any readable file (the command line, "Open with",
// a file chosen in the dialog under "All files"), or only names of recordings (a drop, which
// easily carries other files along).
enum class TakenFiles { any, recordings_only };

// Looks at each path in the file system (following links).
OpenedRecordings check_opened_recordings(const std::vector<std::string>& paths,
                                         TakenFiles taken = TakenFiles::any);

// Adds URIs that name no local file, refused as "notLocal".
void refuse_not_local(OpenedRecordings& opened, const std::vector<std::string>& uris);

// The event's payload, compact JSON.
std::string recordings_added_payload(const OpenedRecordings& opened);

}  // namespace zelvan
