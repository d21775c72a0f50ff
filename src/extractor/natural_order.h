// Natural name order of recordings: "rec_2.ts" before "rec_10.ts", "a.ts" before "B.ts".
//
// Only the last path component takes part, as UTF-8 text (a name that is not valid UTF-8 compares
// as the empty text). Digit runs compare by value, then the run with more leading zeros is the
// greater ("x1" < "x01"); other bytes compare with ASCII capitals folded, a capital sorting before
// its small letter when that is the only difference; the name that runs out first is the smaller.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace zelvan {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int natural_compare(std::string_view a, std::string_view b);

// Compares the file names of two paths.
bool natural_path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// A stable sort: paths that compare equal keep the order in which they were given.
std::vector<std::filesystem::path> natural_sorted(std::vector<std::filesystem::path> paths);

}  // namespace zelvan
