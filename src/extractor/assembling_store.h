// AssemblingStore: puts each file together from all of its copies.
//
// A broadcast repeats its files all day, and at real reception loss every copy of a large file
// lacks some packets, while the copies together hold every byte. This store writes each copy's
// bytes into one image of the file (a sparse part file, "<name>.zelvan-part") at the offsets
// where they belong, and calls the file complete only when it equals one version that was
// sent, byte for byte.
//
// Where a copy's bytes go:
//  - exactly where the stream proves their offset: from the body's start up to the first loss,
//    and after every loss whose size the packets tell (StreamAligner);
//  - after a loss of unknown size, where their content agrees with proven bytes, if that place
//    is unique (content_alignment.h);
//  - or else at the estimate, as tentative bytes that only fill holes and back nothing. Runs
//    placed so are also kept waiting and tried again by content once other copies placed more.
//
// The rule (place() and leave_version(), where it is made):
//  1. A byte is confirmed only by evidence about that byte: two copies each placed it at a
//     proven offset, the two offsets resting on different roots (PlacementMap), and they agree
//     on it; or one copy was received whole (no loss, every declared byte), which is a version
//     complete on its own. A copy that agrees with another over part of a run proves that run's
//     offset, never the bytes of it that no second copy holds.
//  2. A copy that contradicts a proven byte (single or confirmed) of its version, anywhere in
//     the copy, is of another version. Everything it did to the version is taken back (bytes it
//     filled become holes again, bytes it confirmed go back to the one copy that placed them),
//     and its bytes so far, with its waiting runs, go to a version they agree with that it has
//     not contradicted, or to a new one (past eight versions of a name, the copy is only read
//     past). So the copies of a version never contradict each other.
//  3. A version that cannot be told apart from another is not completed: when a waiting run of
//     a copy that is over contradicts its version, what that copy did there cannot be taken back
//     any more, and the version is marked contested. Its bytes are still written out, as an
//     incomplete file, at the end.
//  4. A version is complete when every byte is confirmed and it is not contested, or when a copy
//     received whole has just gone into it.
// Why a complete file is one version that was sent: every byte of it was placed by two copies
// at offsets proven independently of each other, and they agree on it, so it is the byte those
// copies carried there; and by 2 no two copies of one version disagree anywhere they overlap.
// The one way left to mix two versions is copies of each that between them lack every byte
// where the versions differ: each such byte held by two copies of one version and by no copy
// of the other. Those copies then say exactly what copies of a single version would say, and
// no rule could tell; any copy that holds a differing byte of each version contradicts one of
// them and goes elsewhere. Where safety and yield pull apart, safety wins: a disagreement is
// never settled in favour of one side (no "packet out of place" is assumed), a copy that
// disagrees starts a version of its own even where the disagreement was a misplaced packet (the
// file then waits for more copies), and bytes that one copy alone holds stay unconfirmed, so a
// file whose copies are all damaged needs at least three of them.
//
// Each byte reaches the disk about once: bytes already placed are compared, not written again;
// a completed file's later copies are skipped as repeats; each image is synced once, when it is
// finished. At the end of the session every incomplete file is written out under its final name
// at its true length, its holes left as holes; between versions, as between copies before, the
// one holding more bytes is kept.
//
// A run into a folder that earlier runs filled goes on from there (go_on_from): a file complete
// on disk from an earlier run is a repeat, never rewritten, unless a copy of another size (a
// newer version) comes, which replaces it once it is complete and until then is kept aside; a
// file left incomplete goes on from the state kept beside it ("<name>.zelvan-state",
// kept_state.h): each version's image, its placement map and its counts, taken back only when
// the state's seal and the digest of the image's placed bytes hold, so the rule above applies
// to the copies of all the runs as to those of one. The state is taken over (removed) when the
// name's first copy comes, so a run killed later leaves no state that vouches for an image it
// has since written to: that file then starts again. At the end of the run the state of every
// incomplete file is written anew; a file that completes leaves none. Between an incomplete
// version and a file already at the name, the one holding more bytes is kept, counting what the
// earlier file really holds (its holes, as the folder's ledger tells them), not its length.
//
// Memory: one 1 MiB chunk of the current copy and one 1 MiB scratch buffer, plus the placement
// maps and the current copy's record of what it did (a few entries per run), whatever the
// recording's size.
//
// Threading: owned by the session's record parser; used only on the worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/unique_fd.h"
#include "extractor/content_alignment.h"
#include "extractor/file_syscalls.h"
#include "extractor/image_file.h"
#include "extractor/name_claims.h"
#include "extractor/output_folder.h"
#include "extractor/placement_map.h"
#include "extractor/record_store.h"
#include "extractor/spill_file.h"

namespace zelvan {

class AssemblingStore final : public RecordStore {
 public:
  explicit AssemblingStore(std::filesystem::path output_dir,
                           const FileSyscalls& calls = real_file_syscalls());
  AssemblingStore(const AssemblingStore&) = delete;
  AssemblingStore& operator=(const AssemblingStore&) = delete;
  ~AssemblingStore() override;

  [[nodiscard]] bool start_file(std::string_view decoded_name, uint64_t payload_size,
                                std::optional<StreamPosition> body_at,
                                std::vector<ExtractionEvent>& events) override;
  void write(std::span<const uint8_t> bytes) override;
  void jump(const DataPiece& next) override;
  void finalize(RecordEnd end, std::vector<ExtractionEvent>& events) override;
  void clear_record() override;
  void mark_damaged() override { damaged_ = true; }

  uint64_t written() const override { return written_; }
  const std::string& display_name() const override { return display_name_; }

  std::vector<ExtractedFile> finish_files(const std::function<void()>& before_each_file) override;
  std::vector<FolderFile> folder_files() const override;
  void go_on_from(EarlierRuns earlier) override { earlier_ = std::move(earlier); }
  const RunCounters& counters() const override { return counters_; }
  bool has_pending_error() const override { return pending_error_.has_value(); }
  std::optional<std::string> take_pending_error() override;

 private:
  // A run that could not be placed when it came: its bytes wait in the spill file, and it is
  // tried again whenever another copy of its version has placed its bytes.
  struct WaitingRun {
    uint32_t copy = 0;
    uint32_t epoch = 0;  // runs of one copy and epoch lie at known distances from each other
    uint64_t estimate = 0;  // where the loss evidence put it
    uint64_t below = 0, above = 0;
    uint32_t previous_epoch = UINT32_MAX;  // see EpochFooting
    uint64_t own_below = 0, own_above = 0;
    uint64_t spill_at = 0;
    uint64_t size = 0;
    // The version's placed and confirmed bytes when it was last tried: with nothing new placed,
    // trying again cannot succeed.
    uint64_t tried_at = UINT64_MAX;
  };
  struct Version {
    uint64_t size = 0;
    std::string part_name;
    PlacementMap map;
    uint32_t copies = 0;     // copies that placed or confirmed bytes in it
    bool contested = false;  // a copy that is over contradicted it: never completed
    bool complete = false;
    std::vector<WaitingRun> waiting;
    FileIdentity identity;  // of the part file, which is opened again for each copy
  };
  struct NamedFile {
    std::vector<std::string> levels;
    std::vector<Version> versions;
    size_t list_index = 0;  // its entry in files_, once it has one
    bool listed = false;
    // What earlier runs left of it, looked at when its first copy comes.
    bool looked_back = false;
    std::optional<FolderFile> earlier_complete;  // complete on disk before this run
    uint64_t earlier_held = 0;  // bytes the file at the final name holds, when known
    bool held_known = false;
    bool continued = false;     // its versions go on from an earlier run's state
    bool newer_under_way = false;  // complete on disk; a newer version is kept aside
  };
  // How the offset of the current bytes is known.
  enum class Footing { exact, aligned, estimated, unknown };
  struct EpochFooting {
    uint32_t epoch = 0;
    int64_t shift = 0;  // body offset minus stream offset
    Footing footing = Footing::unknown;
    uint32_t root = 0;  // the copy an aligned footing rests on
    uint64_t below = 0, above = 0;  // the range of an unplaced footing, all losses since a known place
    // The epoch of the data before it, and the range of its own loss alone: once that data finds
    // its place, this epoch's range is its own loss's.
    uint32_t previous_epoch = UINT32_MAX;
    uint64_t own_below = 0, own_above = 0;
  };
  // Whose bytes are being placed, and how their offset is known.
  struct Placer {
    uint32_t copy = 0;
    std::optional<uint32_t> root;  // the copy the offset rests on; nothing: an estimate
    bool current = false;          // the current copy: what it does is kept, to be taken back
  };
  // A stretch the current copy holds at a proven offset, in its version's image.
  struct Held {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t root = 0;
  };
  // How placing a run ended.
  struct Placed {
    bool contradicted = false;
    uint64_t at = 0;  // where the run disagreed
  };

  void set_footing(std::optional<StreamPosition> body_at);
  // Places the buffered chunk; an unknown footing waits for enough bytes unless `forced`.
  void place_chunk(bool forced);
  void align_chunk();
  // Places bytes into the current version by the rule above; stops where they contradict it.
  Placed place(uint64_t offset, std::span<const uint8_t> bytes, const Placer& who);
  // The current copy contradicted its version: takes back what it did there and moves it, with
  // what it holds so far, to the version it agrees with or a new one. False: it is read past.
  bool leave_version();
  // Whether the bytes `held` (in `from`) agree with every proven byte of `other`.
  bool agrees_with(const Version& other, const std::vector<Held>& held, const ImageFile& from);
  // The version a new copy of `size` bytes starts in: the newest one not contested.
  static size_t starting_version(const NamedFile& file, uint64_t size);
  void wait_for_later_copies(uint64_t at, std::span<const uint8_t> bytes);
  void place_waiting_runs(Version& v);
  // Places a waiting run at `offset`, resting on `root`; false when placing it failed.
  bool place_waiting_run(const WaitingRun& w, uint64_t offset, uint32_t root);
  void complete_version(Version& version, bool repaired, std::vector<ExtractionEvent>& events);
  void settle(NamedFile& file, ExtractedFile& entry);
  // Takes what earlier runs left of `file` (in `folder`): a complete file, or the kept state of
  // its versions; a state that is not trusted is set aside with a stateRefused event.
  void look_back(NamedFile& file, int folder, std::vector<ExtractionEvent>& events);
  // Writes the state of the file's incomplete versions beside it (or removes it); best effort.
  void keep_state(const NamedFile& file, int folder);
  void remove_part_files(const NamedFile& file, size_t except);
  ExtractedFile& list_entry(NamedFile& file);
  Version& version() { return current_->versions[version_]; }
  // The current image's bytes, for content alignment.
  ImageReader image_reader() const {
    return [this](uint64_t at, std::span<uint8_t> into) { return image_.read_at(at, into); };
  }
  void fail(std::string_view action, const Error& error);

  const std::filesystem::path output_dir_;
  const FileSyscalls& calls_;
  std::unique_ptr<uint8_t[]> chunk_;
  std::unique_ptr<uint8_t[]> scratch_;

  // The current copy.
  std::string display_name_;
  NamedFile* current_ = nullptr;
  size_t version_ = 0;
  UniqueFd folder_;
  ImageFile image_;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;  // the body offset reached, as far as it is known for certain
  bool repeat_skip_ = false;
  bool damaged_ = false;
  bool failed_ = false;      // an output error hit this copy
  bool first_run_ = true;    // no loss since the body's start
  bool contributed_ = false;
  // What the copy did to its version, each stretch as it was before, in order; and what it holds
  // there at proven offsets.
  std::vector<PlacementMap::Stretch> undo_;
  std::vector<Held> held_;
  uint32_t versions_left_ = 0;  // the versions (bits by index) the copy contradicted
  uint32_t copy_id_ = 0;  // every copy gets its own, from 1
  Footing footing_ = Footing::unknown;
  uint32_t root_ = 0;     // the root of an exact or aligned footing
  uint64_t offset_ = 0;      // body offset of the next byte, by the current footing
  uint64_t below_ = 0, above_ = 0;  // the range of an unknown footing
  uint32_t epoch_ = 0;
  uint64_t stream_next_ = 0;  // stream offset of the next byte
  std::vector<EpochFooting> epochs_;
  uint64_t chunk_at_ = 0;
  size_t chunk_size_ = 0;

  // The session.
  std::unordered_map<std::string, NamedFile> named_;
  NameClaims claims_{output_dir_};
  std::vector<ExtractedFile> files_;
  std::vector<NamedFile*> listed_files_;  // parallel to files_
  SpillFile spill_;
  uint64_t unnamed_counter_ = 0;
  RunCounters counters_;
  std::optional<std::string> pending_error_;
  std::optional<EarlierRuns> earlier_;
};

}  // namespace zelvan
