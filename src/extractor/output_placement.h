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
//  - an output error that concerns one name or one file (EPERM, EINVAL, ENAMETOOLONG, EFBIG,
//    EEXIST, ...: ends_the_run in output_naming.h) is that file's only while the output folder is
//    there: a fileFailed event, counted, and the run goes on; the first error of the whole folder
//    (full, read-only, failing, gone or replaced, or never made) is kept as the pending error, in
//    the user's words, and ends the run.
// The names follow the output's file system (output_fs_rules.h): on one that folds case, case
// twins clash; a file larger than it can hold fails on its own at the start. The output folder's
// identity (device and inode) is taken at its first opening and checked at every later one, so
// that a folder deleted or swapped during the run ends it instead of being quietly made again.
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
  // `versions`: how many versions of one file may be assembled side by side (1 for the single
  // best copy), which decides the part-file names that must not clash.
  OutputPlacement(std::filesystem::path output_dir, const OutputFs& fs, size_t versions = 1);

  const OutputFs& fs() const { return fs_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }

  // Places a record's file of `payload_size` bytes; emits nameClash (and counts it) when the name
  // had to move, and first the fileFailed events of earlier files not yet handed over. Nothing:
  // the record is read past (a name that would leave the output folder, no free name, or a file
  // larger than the file system holds, which fails as that file's failure); `display_name` then
  // still says what the record was called.
  std::optional<PlacedFile> place(std::string_view decoded_name, uint64_t payload_size,
                                  std::vector<ExtractionEvent>& events, RunCounters& counters);
  // Hands over the fileFailed and nameClash events not yet handed over, and counts them.
  void take_file_failures(std::vector<ExtractionEvent>& events, RunCounters& counters);
  // Hands them over when it goes out of scope: at the end of a store's finalize, whichever way it
  // returns.
  struct FailuresAtExit {
    OutputPlacement& placement;
    std::vector<ExtractionEvent>& events;
    RunCounters& counters;
    ~FailuresAtExit() { placement.take_file_failures(events, counters); }
  };
  const OutputFsRules& rules() const { return rules_; }
  // The end of the session: no name is placed any more, and the claims are let go.
  void forget_names() { claims_.forget(); }
  // The name of the last record placed or tried.
  const std::string& display_name() const { return display_name_; }

  // The folder that holds the file, made first when `create`.
  [[nodiscard]] Result<FsFd> open_folder(const PlacedFile& file, bool create) const;
  // A new part file for version `version` (0 for the first) of the file. When the file system
  // refuses the name itself (EPERM, EINVAL, EILSEQ, ENAMETOOLONG: a FAT implementation that takes
  // nothing beyond ASCII), the file goes under an ASCII name instead (ascii_level), `file` says so
  // from then on, and a nameClash tells where it went.
  [[nodiscard]] Result<NewFile> create_part(int folder, PlacedFile& file, size_t version);
  // The part file this run made, opened again; fails when something else is at its name now.
  [[nodiscard]] Result<FsFd> reopen_part(int folder, const std::string& part_name,
                                         const FileIdentity& identity) const;
  // The part file under the final name, replacing what is there.
  [[nodiscard]] Result<void> settle(int folder, const std::string& part_name, const PlacedFile& file) const;
  // Removes a part file; a failure leaves it (nothing to report).
  void remove_part(int folder, const std::string& part_name) const;
  // Size of the regular file at the final name, if there is one.
  std::optional<uint64_t> final_size(int folder, const PlacedFile& file) const;

  // An output error: that file's failure, or, when it concerns the whole folder, the pending
  // error that ends the run (the first one of the session: "Could not <action> for "<name>": ...").
  void fail(std::string_view action, std::string_view display_name, const Error& error);
  // An error that concerns this file whatever its errno: giving it its whole declared length,
  // which fails with ENOSPC or EFBIG when the file alone is larger than the room the volume has.
  void fail_file(std::string_view action, std::string_view display_name, const Error& error);
  bool has_pending_error() const { return pending_error_.has_value(); }
  std::optional<Error> take_pending_error() { return std::exchange(pending_error_, std::nullopt); }

 private:
  // The output folder is still the one first opened; ESTALE when it is gone or was replaced.
  Result<void> check_folder_identity() const;
  // Whether the output folder is a folder now.
  bool output_folder_there() const;

  const std::filesystem::path output_dir_;
  const OutputFs& fs_;
  const OutputFsRules rules_;
  NameClaims claims_;
  mutable std::optional<FileIdentity> folder_identity_;
  std::vector<ExtractionEvent> file_failures_;
  uint64_t unnamed_counter_ = 0;
  std::string display_name_;
  std::optional<Error> pending_error_;
};

}  // namespace zelvan
