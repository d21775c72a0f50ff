// Turning a decoded record name into a safe relative path inside the output folder.
//
// The name is split at "/" and "\" into folder levels. Each level gets the full-width look-alike
// in place of each character that Windows file systems refuse (\ / : * ? " < > |: U+FF3C ...
// U+FF5C) and the Control Picture in place of a control character (a tab becomes U+2409), so
// that the name still reads the same and is the same on every disk,
// loses white space at both ends and dots and blanks at its end, is dropped when nothing (or
// "." or "..") is left, and gets a "_" in front when it is a reserved device name (CON, COM1,
// LPT9.txt, ...). So no level can climb out of, or stay at, its parent, and the files copy
// cleanly to a USB stick formatted for Windows.
//
// Record names may be up to 1023 bytes, but a name on a Linux file system may have at most 255,
// and a file is first written under its name followed by ".zelvan-part" (12 bytes). A level
// longer than 243 bytes is therefore shortened (its start, "~", eight hex digits that tell long
// names apart, and a short extension); otherwise creating its file would fail and end the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

inline constexpr size_t kMaxLevelBytes = 255 - 12;

// The path's levels, the last one the file name; empty when nothing usable is left (the
// output store then names the file unnamed_N).
std::vector<std::string> sanitize_name(std::string_view decoded_name);

// A level that stands for `level` where its own name is taken (a file where a folder of that
// name is, or the reverse): its stem, "~", the eight hex digits of the shortened form, and its
// extension, so "docs" becomes "docs~1a2b3c4d" and "readme.txt" "readme~5e6f7a8b.txt". The same
// level always gives the same name. `level` is one that sanitize_name gave; so is the result.
std::string clash_free_level(const std::string& level);

// A level of ASCII characters only that stands for `level` on a file system that refuses every
// character beyond ASCII (some FAT implementations do, with EPERM or EINVAL): the ASCII letters,
// digits, blanks, "-", "_" and "." of its stem ("file" when none are left), "~", the eight hex
// digits of the whole level, and its extension when that is ASCII. The same level always gives
// the same name.
std::string ascii_level(const std::string& level);

// True when the part before the first "." (all of `component` without one), upper-cased, is
// CON, PRN, AUX, NUL, COM1..COM9 or LPT1..LPT9.
bool is_reserved_device_name(std::string_view component);

}  // namespace zelvan
