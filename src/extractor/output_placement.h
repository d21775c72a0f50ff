// OutputPlacement: where each record's file goes in the output folder, and how it gets there,
// shared by both stores (the OutputStore and the AssemblingStore) so that they name, claim,
// create, settle and fail in one way:
//  - place(): the decoded name sanitised into levels ("unnamed_N" when nothing is left), checked
//    once more to stay inside the output folder, and claimed (NameClaims: a name that clashes
//    with another record's file or folder goes under a "~" name and is reported as nameClash);
//  - the file's folder opened (made first when writing), never through a link;
//  - its part file created new, named for its version ("<name>.zelvan-part",
//    "<name>.2.zelvan-part", ...), or opened again only if it is still the one this run made;
//  - settled: renamed to the final name (replacing the file there), or removed;
//  - the first output error of the session kept as the pending error, in the user's words.
// Every disk call goes through the output's file system (output_fs.h).
//
// Threading: belongs to one store, on the session's worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extractor/extraction_event.h"
#include "extractor/name_claims.h"
#include "extractor/output_folder.h"
#include "extractor/output_fs.h"
#include "extractor/run_counters.h"

namespace zelvan {

// A record's file, placed: its levels below the output folder (the last one the file name) and
// its name as events and messages give it, "/" between the levels.
struct PlacedFile {
  std::vector<std::string> levels;
  std::string display_name;
  const std::string& final_name() const { return levels.back(); }
};

class OutputPlacement {
 public:
  OutputPlacement(std::filesystem::path output_dir, const OutputFs& fs);

  const OutputFs& fs() const { return fs_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }

  // Places a record's file; emits nameClash (and counts it) when the name had to move. Nothing:
  // the record is read past (a name that would leave the output folder, or no free name);
  // `display_name` then still says what the record was called.
  std::optional<PlacedFile> place(std::string_view decoded_name, std::vector<ExtractionEvent>& events,
                                  RunCounters& counters);
  // The name of the last record placed or tried.
  const std::string& display_name() const { return display_name_; }

  // The folder that holds the file, made first when `create`.
  [[nodiscard]] Result<FsFd> open_folder(const PlacedFile& file, bool create) const;
  // A new part file for version `version` (0 for the first) of the file.
  [[nodiscard]] Result<NewFile> create_part(int folder, const PlacedFile& file, size_t version) const;
  // The part file this run made, opened again; fails when something else is at its name now.
  [[nodiscard]] Result<FsFd> reopen_part(int folder, const std::string& part_name,
                                         const FileIdentity& identity) const;
  // The part file under the final name, replacing what is there.
  [[nodiscard]] Result<void> settle(int folder, const std::string& part_name, const PlacedFile& file) const;
  // Removes a part file; a failure leaves it (nothing to report).
  void remove_part(int folder, const std::string& part_name) const;
  // Size of the regular file at the final name, if there is one.
  std::optional<uint64_t> final_size(int folder, const PlacedFile& file) const;

  // Keeps the first output error of the session: "Could not <action> for "<name>": ...".
  void fail(std::string_view action, std::string_view display_name, const Error& error);
  bool has_pending_error() const { return pending_error_.has_value(); }
  std::optional<Error> take_pending_error() { return std::exchange(pending_error_, std::nullopt); }

 private:
  const std::filesystem::path output_dir_;
  const OutputFs& fs_;
  NameClaims claims_;
  uint64_t unnamed_counter_ = 0;
  std::string display_name_;
  std::optional<Error> pending_error_;
};

}  // namespace zelvan
