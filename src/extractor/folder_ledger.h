// FolderLedger: what an output folder holds from earlier runs into it, kept as a sealed state
// file (kept_state.h) at the top of the folder, kFolderLedgerName.
//
//  - The recordings an earlier run read to its end, each known by its size and a digest of
//    blocks sampled from its head, its tail and spread over it (RecordingPrint): a recording
//    copied or renamed is still known, and one that differs anywhere in those blocks is not.
//    Such a recording is not read again unless asked for; only a run that read all of its
//    recordings to their end (not cancelled, not failed) adds them.
//  - Every file of the broadcast that the folder holds, with its state as on disk (FolderFile):
//    after each run the list is that of the run before, with the files this run touched
//    replaced by what they are now.
//
// Threading: none of its own; used on the session's worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extractor/extraction_event.h"
#include "extractor/kept_state.h"

namespace zelvan {

struct RecordingPrint {
  uint64_t size = 0;
  StateDigest sample{};
  bool operator==(const RecordingPrint&) const = default;
};

// The print of the recording at `path`: its size and a digest of its first and last 64 KiB and of
// 16 blocks of 4 KiB spread between them (about 200 KiB read, whatever its size).
[[nodiscard]] Result<RecordingPrint> recording_print(const std::filesystem::path& path);

struct FolderLedger {
  std::vector<RecordingPrint> recordings;  // oldest first
  std::vector<FolderFile> files;           // by name
  bool operator==(const FolderLedger&) const = default;

  bool has_read(const RecordingPrint& print) const;
};
// The ledger keeps at most this many recordings, forgetting the oldest.
inline constexpr size_t kMaxLedgerRecordings = 4096;

// What earlier runs left, as a store goes on from it.
struct EarlierRuns {
  StateKey key{};
  std::vector<FolderFile> files;  // by name
  // The entry of `name`, if an earlier run left that file.
  const FolderFile* find(const std::string& name) const;
};

std::string encode_folder_ledger(const FolderLedger& ledger);
std::optional<FolderLedger> decode_folder_ledger(std::string_view payload);

// The folder's list after a run: `earlier` with every entry of `now` put in place of the one of
// its name (or added), sorted by name. Of two entries of one name in one list, the later counts.
std::vector<FolderFile> merge_folder_files(std::vector<FolderFile> earlier, std::vector<FolderFile> now);
// Sorts `list` by name and keeps, of the entries of one name, the last.
void sort_by_name_last_wins(std::vector<FolderFile>& list);

}  // namespace zelvan
