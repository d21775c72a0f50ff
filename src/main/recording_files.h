// The recordings dialog's filter: which names it offers.
//
// Receivers name their recordings in either case (REC_1.TS, rec_1.ts, Rec_1.M2ts). The file
// dialog takes glob patterns only (a portal dialog cannot run a filter function), so each
// extension becomes one pattern with a bracket of both cases per letter: "*.[tT][sS]".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

// In the order the filter lists them.
inline constexpr std::array<std::string_view, 4> kRecordingExtensions = {"ts", "trp", "mts", "m2ts"};

// "*." and the extension, each letter as a bracket of both cases: "m2ts" -> "*.[mM]2[tT][sS]".
std::string any_case_pattern(std::string_view extension);

// One any-case pattern per recording extension, in the order above.
std::vector<std::string> recording_patterns();

// Whether the path's name ends in a dot and one of the extensions, in any case ("REC_1.TS").
bool is_recording_name(std::string_view path);

// Where a file dialog opens: `wanted` (the folder of the last recordings, or the chosen output
// folder) when it is a folder, else the first folder on removable media under `media_roots`
// ("/media/<user>", "/run/media/<user>"), else "" (the dialog's own choice).
std::string dialog_start_folder(const std::string& wanted, const std::vector<std::string>& media_roots);

// The removable media's roots for this user, in the order dialog_start_folder looks at them.
std::vector<std::string> removable_media_roots();

}  // namespace zelvan
