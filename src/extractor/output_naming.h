// Names and messages shared by the output stores: the display name of a sanitised path, the
// last check that it stays inside the output folder, the part file's name and the text of an
// output error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extractor/output_folder_names.h"

namespace zelvan {

// The levels joined with "/".
std::string join_levels(const std::vector<std::string>& levels);

// Sanitised levels can neither be empty, nor "." or "..", nor hold a separator or a NUL; this
// re-checks it where the path is built, so that a fault in the sanitiser cannot become a write
// outside the output folder.
bool stays_inside(const std::vector<std::string>& levels);

// The part file of the `index`th version of a file (0 for the first): "<name>.zelvan-part", then
// "<name>.2.zelvan-part" and so on. A name too long for the version mark loses bytes at its
// end, cut between two UTF-8 characters, so that the part name still fits in 255 bytes.
std::string part_file_name(const std::string& final_name, size_t index);

// The other way round: the files whose part file `name` could be, none when it is no part
// file's name. "a.txt.zelvan-part" is the first part file of "a.txt", and "a.txt.2.zelvan-part"
// the second version's of "a.txt" (or the first of "a.txt.2").
std::vector<std::string> part_file_owners(const std::string& name);

// "Could not <action> for \"<name>\": <os error text> — check free disk space and permissions".
std::string output_error_message(std::string_view action, std::string_view display_name, const Error& error);
// "Could not <action> for \"<name>\": <why> — this file was left out; the others go on".
std::string file_failure_message(std::string_view action, std::string_view display_name,
                                 std::string_view why);

// Whether an output error concerns the whole output folder (the device is full, read-only or
// failing, the folder is gone or was replaced), so that the run must end, rather than one name or
// one file that the file system refused.
bool ends_the_run(int error_number);

// The same text as an Error that keeps `error`'s number, with the action's failure code
// ("write output file" is output_write) and the file's name as its subject.
Error output_error(std::string_view action, std::string_view display_name, const Error& error);

}  // namespace zelvan
