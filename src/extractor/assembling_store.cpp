#include "extractor/assembling_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.h"
#include "extractor/content_alignment.h"
#include "extractor/name_sanitizer.h"
#include "extractor/output_folder.h"
#include "extractor/output_naming.h"

namespace zelvan {
namespace {

constexpr size_t kChunkSize = 1 << 20;
// Bytes of a run after a loss of unknown size collected before its place is looked for: enough
// for four probes spread over it, few enough to place most of a run by content.
constexpr size_t kAlignAfter = 4096;
// More versions of one name than this are not kept apart; further copies only count.
constexpr size_t kMaxVersions = 8;

// How far from a difference two byte ranges agree again, for good (kMinAgreement bytes in a
// row), if they do within two packets.
std::optional<size_t> agreement_resumes(const uint8_t* a, const uint8_t* b, size_t size) {
  constexpr size_t kWithin = 2 * 184;
  for (size_t at = 1; at <= kWithin && at + kMinAgreement <= size; ++at) {
    if (a[at] == b[at] && std::memcmp(a + at, b + at, kMinAgreement) == 0) return at;
  }
  return std::nullopt;
}

size_t first_difference(const uint8_t* a, const uint8_t* b, size_t size) {
  size_t i = 0;
  constexpr size_t kBlock = 64;
  while (i + kBlock <= size && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

AssemblingStore::AssemblingStore(std::filesystem::path output_dir, const FileSyscalls& calls)
    : output_dir_(std::move(output_dir)), calls_(calls) {}

// A run that ends without finishing leaves every image under its part name with the bytes
// placed so far; nothing is synced.
AssemblingStore::~AssemblingStore() = default;

std::optional<Error> AssemblingStore::take_pending_error() {
  std::optional<Error> error = std::move(pending_error_);
  pending_error_.reset();
  return error;
}

void AssemblingStore::fail(std::string_view action, const Error& error) {
  failed_ = true;
  image_.close();
  if (!pending_error_) pending_error_ = output_error(action, display_name_, error);
}

void AssemblingStore::clear_record() {
  current_ = nullptr;
  image_.close();
  folder_ = UniqueFd();
  written_ = 0;
  repeat_skip_ = damaged_ = failed_ = false;
  first_run_ = true;
  contributed_ = contradicted_ = false;
  first_run_writes_.clear();
  epochs_.clear();
  chunk_size_ = 0;
}

ExtractedFile& AssemblingStore::list_entry(NamedFile& file) {
  if (!file.listed) {
    file.listed = true;
    file.list_index = files_.size();
    files_.push_back(ExtractedFile{display_name_, 0, true});
    listed_files_.push_back(&file);
  }
  return files_[file.list_index];
}

bool AssemblingStore::start_file(std::string_view decoded_name, uint64_t payload_size,
                                 std::optional<StreamPosition> body_at,
                                 std::vector<ExtractionEvent>& events) {
  clear_record();
  std::vector<std::string> levels = sanitize_name(decoded_name);
  if (levels.empty()) levels = {"unnamed_" + std::to_string(++unnamed_counter_)};
  display_name_ = join_levels(levels);
  declared_ = payload_size;
  if (!stays_inside(levels)) return false;
  std::optional<PlacedName> placed = claims_.place(levels);
  if (!placed) return false;
  if (placed->moved) {
    ++counters_.name_clashes;
    events.emplace_back(event::NameClash{display_name_, join_levels(placed->levels)});
  }
  levels = std::move(placed->levels);
  display_name_ = join_levels(levels);

  NamedFile& file = named_[display_name_];
  if (file.levels.empty()) file.levels = levels;
  copy_id_ += 1;
  start_run();
  set_footing(body_at);
  if (file.listed && !files_[file.list_index].truncated) {
    repeat_skip_ = true;
    ++counters_.skipped_repeats;
    events.emplace_back(event::SkippedRepeat{display_name_, files_[file.list_index].size});
    events.emplace_back(event::FileStarted{display_name_, payload_size});
    return true;
  }

  auto folder = open_folder(output_dir_, {file.levels.data(), file.levels.size() - 1}, true);
  if (!folder) {
    fail("create output directory", folder.error_value());
    return false;
  }
  size_t index = file.versions.size();
  for (size_t i = file.versions.size(); i-- > 0;) {
    if (file.versions[i].size == payload_size) {
      index = i;
      break;
    }
  }
  const bool fresh = index == file.versions.size();
  if (fresh && index >= kMaxVersions) {
    // Too many versions of one name: this copy is only read past.
    current_ = &file;
    failed_ = true;
    events.emplace_back(event::FileStarted{display_name_, payload_size});
    return true;
  }
  UniqueFd fd;
  if (fresh) {
    auto part = create_new_file(folder->get(), part_file_name(file.levels.back(), index));
    if (!part) {
      fail("create output file", part.error_value());
      return false;
    }
    file.versions.push_back(Version{payload_size, std::move(part->name), {}, 0, 0, false, {}, part->identity});
    fd = std::move(part->fd);
  } else {
    const Version& v = file.versions[index];
    auto reopened = reopen_own_file(folder->get(), v.part_name, v.identity);
    if (!reopened) {
      // Something else was put at the part file's name during the run: nothing is written
      // through it, and this copy is only read past.
      current_ = &file;
      failed_ = true;
      events.emplace_back(event::FileStarted{display_name_, payload_size});
      return true;
    }
    fd = std::move(*reopened);
  }
  current_ = &file;
  version_ = index;
  folder_ = std::move(*folder);
  image_ = ImageFile(std::move(fd));
  if (!chunk_) {
    chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
    scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
  }

  events.emplace_back(event::FileStarted{display_name_, payload_size});
  return true;
}

void AssemblingStore::set_footing(std::optional<StreamPosition> body_at) {
  offset_ = 0;
  if (body_at) {
    footing_ = Footing::exact;
    root_ = copy_id_;
    epoch_ = body_at->epoch;
    stream_next_ = body_at->offset;
    epochs_.push_back(
        {epoch_, -static_cast<int64_t>(body_at->offset), Footing::exact, root_, 0, 0, UINT32_MAX, 0, 0});
  } else {
    // The body's start was looked at again after a cut name: its place is not proven.
    footing_ = Footing::unknown;
    below_ = 0;
    above_ = kMaxUnboundedLoss;
    first_run_ = false;
    epoch_ = UINT32_MAX;
    stream_next_ = 0;
  }
}

void AssemblingStore::write(std::span<const uint8_t> bytes) {
  written_ += bytes.size();
  stream_next_ += bytes.size();
  if (repeat_skip_ || failed_ || current_ == nullptr) {
    offset_ += bytes.size();
    return;
  }
  while (!bytes.empty()) {
    if (chunk_size_ == 0) chunk_at_ = offset_;
    const size_t take = std::min(bytes.size(), kChunkSize - chunk_size_);
    std::memcpy(chunk_.get() + chunk_size_, bytes.data(), take);
    chunk_size_ += take;
    offset_ += take;
    bytes = bytes.subspan(take);
    if (chunk_size_ == kChunkSize) place_chunk(true);
    if (failed_) return;
  }
  if (footing_ == Footing::unknown && chunk_size_ >= kAlignAfter) place_chunk(false);
}

void AssemblingStore::jump(const DataPiece& next) {
  place_chunk(true);
  first_run_ = false;
  start_run();
  const auto known = std::find_if(epochs_.begin(), epochs_.end(),
                                  [&](const EpochFooting& e) { return e.epoch == next.at.epoch; });
  if (known != epochs_.end() && known->footing != Footing::unknown) {
    footing_ = known->footing;
    root_ = known->root;
    below_ = known->below;
    above_ = known->above;
    offset_ = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(next.at.offset) + known->shift));
  } else {
    // A loss of unknown size: the bytes that follow start a run of their own, placed by content.
    const int64_t moved = static_cast<int64_t>(next.at.offset) - static_cast<int64_t>(stream_next_);
    const bool was_unsure = footing_ == Footing::unknown || footing_ == Footing::estimated;
    below_ = (was_unsure ? below_ : 0) + next.below;
    above_ = (was_unsure ? above_ : 0) + next.above;
    offset_ = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(offset_) + moved));
    footing_ = Footing::unknown;
    epochs_.push_back({next.at.epoch,
                       static_cast<int64_t>(offset_) - static_cast<int64_t>(next.at.offset),
                       Footing::unknown, 0, below_, above_, epoch_, next.below, next.above});
  }
  epoch_ = next.at.epoch;
  stream_next_ = next.at.offset;
  if (footing_ == Footing::exact || footing_ == Footing::aligned) written_ = std::max(written_, offset_);
}

void AssemblingStore::align_chunk() {
  const Version& v = version();
  const AlignmentWindow window{chunk_at_ > below_ ? chunk_at_ - below_ : 0, chunk_at_ + above_,
                               chunk_at_, chunk_size_};
  auto found = find_alignment(v.map, image_reader(), {chunk_.get(), chunk_size_}, v.size, window, copy_id_);
  if (!found) {
    fail("write output file", found.error_value());
    return;
  }
  const uint64_t was = chunk_at_;
  footing_ = *found ? Footing::aligned : Footing::estimated;
  if (*found) {
    root_ = (*found)->root;
    chunk_at_ = (*found)->offset;
  }
  offset_ = offset_ - was + chunk_at_;
  // A run placed by content tells how far the body has come, as a proven offset does.
  if (footing_ == Footing::aligned) written_ = std::max(written_, offset_);
  for (EpochFooting& e : epochs_) {
    if (e.epoch == epoch_) {
      e.footing = footing_;
      e.root = root_;
      e.below = below_;
      e.above = above_;
      e.shift += static_cast<int64_t>(chunk_at_) - static_cast<int64_t>(was);
    }
  }
}

void AssemblingStore::place_chunk(bool forced) {
  if (chunk_size_ == 0 || failed_ || current_ == nullptr) {
    chunk_size_ = 0;
    return;
  }
  if (footing_ == Footing::unknown) {
    if (!forced && chunk_size_ < kAlignAfter) return;
    align_chunk();
    if (failed_) return;
  }
  uint64_t at = chunk_at_;
  std::span<const uint8_t> bytes(chunk_.get(), chunk_size_);
  chunk_size_ = 0;
  if (footing_ == Footing::estimated) {
    wait_for_later_copies(at, bytes);
    if (failed_) return;
  }
  while (!bytes.empty() && !failed_) {
    std::optional<uint32_t> root;
    if (footing_ == Footing::exact || footing_ == Footing::aligned) root = root_;
    const Placed placed = place(at, bytes, root);
    if (placed.outcome == Placed::Outcome::done) break;
    const size_t used = static_cast<size_t>(placed.at - at);
    if (placed.outcome == Placed::Outcome::new_version) {
      start_new_version(placed.at);
    } else {
      // The rest of this run is no longer where it seemed: place it by content again.
      start_run();
      footing_ = Footing::unknown;
      below_ = above_ = kMaxUnboundedLoss;
      for (EpochFooting& e : epochs_) {
        if (e.epoch == epoch_) e.footing = Footing::unknown;
      }
      if (bytes.size() - used >= kMinAgreement) {
        chunk_at_ = placed.at;
        std::memmove(chunk_.get(), bytes.data() + used, bytes.size() - used);
        chunk_size_ = bytes.size() - used;
        place_chunk(true);
      }
      return;
    }
    at += used;
    bytes = bytes.subspan(used);
  }
}

AssemblingStore::Placed AssemblingStore::place(uint64_t offset, std::span<const uint8_t> bytes,
                                               std::optional<uint32_t> root) {
  Version& v = version();
  if (offset >= v.size) return {};
  const uint64_t end = std::min<uint64_t>(offset + bytes.size(), v.size);
  const uint32_t my_root = root.value_or(0);
  const uint32_t my_run = root ? run_id_ : 0;
  const auto overwrite = [&](uint64_t from, uint64_t to, const uint8_t* data) {
    if (auto r = image_.write_at(from, {data, static_cast<size_t>(to - from)}); !r) {
      fail("write output file", r.error_value());
      return false;
    }
    const Standing mine =
        !root ? Standing::tentative : (run_confirmed_ ? Standing::confirmed : Standing::single);
    v.map.set(from, to, mine, my_root, my_run);
    if (first_run_) first_run_writes_.push_back({from, to});
    if (root) contributed_ = true;
    return true;
  };
  for (const PlacementMap::Stretch& s : v.map.stretches(offset, end)) {
    const uint8_t* data = bytes.data() + (s.start - offset);
    const size_t size = static_cast<size_t>(s.end - s.start);
    if (!s.standing) {
      if (!overwrite(s.start, s.end, data)) return {};
      continue;
    }
    const Standing theirs = *s.standing;
    if (auto r = image_.read_at(s.start, {scratch_.get(), size}); !r) {
      fail("write output file", r.error_value());
      return {};
    }
    const size_t same = first_difference(scratch_.get(), data, size);
    if (same > 0 && root) {
      if (theirs == Standing::tentative) {
        v.map.set(s.start, s.start + same,
                  run_confirmed_ ? Standing::confirmed : Standing::single, my_root, my_run);
        contributed_ = true;
      } else if (theirs == Standing::single && s.root != my_root) {
        v.map.set(s.start, s.start + same, Standing::confirmed);
        contributed_ = true;
        if (same >= kMinAgreement && varied_content({data, same})) {
          // Two runs resting on different copies agree where content tells offsets apart: both
          // offsets are right, and so is every byte the two runs placed.
          v.map.confirm_run(s.run);
          if (!run_confirmed_) {
            run_confirmed_ = true;
            v.map.confirm_run(run_id_);
          }
        }
      } else if (theirs == Standing::confirmed && !run_confirmed_ && same >= kMinAgreement &&
                 varied_content({data, same}) && footing_ == Footing::exact) {
        // A run placed by its own packets agrees with confirmed bytes.
        run_confirmed_ = true;
        v.map.confirm_run(run_id_);
      }
    }
    if (same == size || !root) continue;  // tentative bytes never replace placed ones
    const uint64_t differs_at = s.start + same;
    if (theirs == Standing::tentative) {
      if (!overwrite(differs_at, s.end, data + same)) return {};
      continue;
    }
    if (first_run_) return {Placed::Outcome::new_version, differs_at};
    if (theirs == Standing::confirmed) {
      // Where the two agree again within two packets, one of them holds a packet out of place
      // there, and which one cannot be told: those bytes go back to being missing, for later
      // copies to settle. Agreement that does not come back means this run lost its place.
      if (const auto resumes = agreement_resumes(scratch_.get() + same, data + same, size - same)) {
        v.map.clear(differs_at, differs_at + *resumes);
        const uint64_t next = differs_at + *resumes;
        return place(next, bytes.subspan(static_cast<size_t>(next - offset)), root);
      }
      if (!contradicted_) {
        contradicted_ = true;
        ++v.contradicting;
      }
      return {Placed::Outcome::contradicted, differs_at};
    }
    // One placement against another: the newer one stands until a third copy decides.
    if (!overwrite(differs_at, s.end, data + same)) return {};
  }
  return {};
}

void AssemblingStore::start_new_version(uint64_t agreed_up_to) {
  NamedFile& file = *current_;
  Version& old = version();
  // What this copy wrote into the old image belongs to the new version.
  for (const MissingRange& r : first_run_writes_) old.map.clear(r.start, r.end);
  first_run_writes_.clear();
  if (file.versions.size() >= kMaxVersions) {
    failed_ = true;  // too many versions: the rest of this copy is only read past
    image_.close();
    return;
  }
  const size_t index = file.versions.size();
  auto part = create_new_file(folder_.get(), part_file_name(file.levels.back(), index));
  if (!part) {
    fail("create output file", part.error_value());
    return;
  }
  ImageFile fresh{std::move(part->fd)};
  // The first run so far: every byte of it lies in the old image, where it agreed or was written.
  for (uint64_t at = 0; at < agreed_up_to; at += kChunkSize) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, agreed_up_to - at));
    Result<void> copied = image_.read_at(at, {scratch_.get(), size});
    if (copied) copied = fresh.write_at(at, {scratch_.get(), size});
    if (!copied) {
      fail("write output file", copied.error_value());
      return;
    }
  }
  const uint64_t size = old.size;
  file.versions.push_back(Version{size, std::move(part->name), {}, 0, 0, false, {}, part->identity});
  Version& added = file.versions.back();
  added.map.set(0, agreed_up_to, Standing::single, copy_id_, run_id_);
  if (agreed_up_to > 0) first_run_writes_.push_back({0, agreed_up_to});
  version_ = index;
  image_ = std::move(fresh);
}

void AssemblingStore::wait_for_later_copies(uint64_t at, std::span<const uint8_t> bytes) {
  if (bytes.size() < kMinAgreement) return;  // too short to ever be placed by content
  auto spilled = spill_.append(output_dir_, bytes);
  if (!spilled) {
    fail("write output file", spilled.error_value());
    return;
  }
  WaitingRun w{copy_id_, epoch_, run_id_, at, below_, above_, UINT32_MAX, 0, 0, *spilled,
               bytes.size(), UINT64_MAX};
  for (const EpochFooting& e : epochs_) {
    if (e.epoch == epoch_) {
      w.previous_epoch = e.previous_epoch;
      w.own_below = e.own_below;
      w.own_above = e.own_above;
    }
  }
  version().waiting.push_back(w);
}

bool AssemblingStore::place_waiting_run(const WaitingRun& w, uint64_t offset, uint32_t root) {
  run_id_ = w.run;
  root_ = root;
  run_confirmed_ = first_run_ = contradicted_ = false;
  footing_ = Footing::aligned;
  for (uint64_t done = 0; done < w.size && !failed_;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, w.size - done));
    if (auto r = spill_.read(w.spill_at + done, {chunk_.get(), size}); !r) {
      fail("write output file", r.error_value());
      return false;
    }
    if (place(offset + done, {chunk_.get(), size}, root).outcome != Placed::Outcome::done) break;
    done += size;
  }
  return !failed_;
}

// Each placed run gives the others more to agree with, so the runs are tried again until a
// round places none. Runs of one copy's epoch follow the first of them that finds its place.
void AssemblingStore::place_waiting_runs(Version& v) {
  // The current copy's run state, which placing a waiting run borrows.
  const uint32_t run = run_id_, root = root_;
  const bool confirmed = run_confirmed_, first = first_run_, contradicted = contradicted_;
  const Footing footing = footing_;
  // Runs wait in stream order, so one pass in order also places the runs whose range narrowed
  // because the run before them was placed earlier in the same pass. Placed runs are marked
  // (size 0) and swept out after each pass.
  const auto placed = [](const WaitingRun& w) { return w.size == 0; };
  for (bool placed_any = true; placed_any && !failed_ && !v.waiting.empty();) {
    placed_any = false;
    for (size_t i = 0; i < v.waiting.size() && !failed_; ++i) {
      WaitingRun& candidate = v.waiting[i];
      const uint64_t progress = v.map.placed_bytes() + v.map.confirmed_bytes();
      if (placed(candidate) || candidate.tried_at == progress) continue;
      candidate.tried_at = progress;
      const WaitingRun w = candidate;
      const size_t head = static_cast<size_t>(std::min<uint64_t>(w.size, kCompareLength));
      if (auto r = spill_.read(w.spill_at, {chunk_.get(), head}); !r) {
        fail("write output file", r.error_value());
        break;
      }
      const AlignmentWindow window{w.estimate > w.below ? w.estimate - w.below : 0,
                                   w.estimate + w.above, w.estimate, w.size};
      auto found = find_alignment(v.map, image_reader(), {chunk_.get(), head}, v.size, window, w.copy);
      if (!found) {
        fail("write output file", found.error_value());
        break;
      }
      if (!*found) continue;
      placed_any = true;
      const int64_t moved = static_cast<int64_t>((*found)->offset) - static_cast<int64_t>(w.estimate);
      const uint32_t group_root = (*found)->root;
      for (WaitingRun& other : v.waiting) {
        if (placed(other) || other.copy != w.copy) continue;
        const int64_t at = static_cast<int64_t>(other.estimate) + moved;
        if (other.epoch == w.epoch) {
          // Runs of one epoch lie at known distances from each other.
          const WaitingRun taken = other;
          other.size = 0;
          if (at >= 0 && !place_waiting_run(taken, static_cast<uint64_t>(at), group_root)) break;
        } else if (other.previous_epoch == w.epoch) {
          // The run after this epoch now lies its own loss away from a known place.
          other.estimate = static_cast<uint64_t>(std::max<int64_t>(0, at));
          other.below = other.own_below;
          other.above = other.own_above;
          other.previous_epoch = UINT32_MAX;
          other.tried_at = UINT64_MAX;
        }
      }
    }
    std::erase_if(v.waiting, placed);
  }
  run_id_ = run;
  root_ = root;
  run_confirmed_ = confirmed;
  first_run_ = first;
  contradicted_ = contradicted;
  footing_ = footing;
}

void AssemblingStore::complete_version(Version& v, bool repaired,
                                       std::vector<ExtractionEvent>& events) {
  if (auto synced = image_.sync(calls_); !synced) {
    fail("flush output file", synced.error_value());
    return;
  }
  const std::string& final_name = current_->levels.back();
  if (const auto existing = regular_file_size(folder_.get(), final_name)) {
    ++counters_.promotions;
    events.emplace_back(event::Promoted{display_name_, *existing, v.size, false});
  }
  if (::renameat(folder_.get(), v.part_name.c_str(), folder_.get(), final_name.c_str()) != 0) {
    fail("finalize output file", os_error(errno));
    return;
  }
  v.complete = true;
  v.waiting.clear();
  if (repaired) events.emplace_back(event::FileRepaired{display_name_, v.size, v.copies});
}

void AssemblingStore::finalize(RecordEnd end, std::vector<ExtractionEvent>& events) {
  place_chunk(true);
  if (current_ == nullptr) return;
  if (repeat_skip_) {
    const ExtractedFile& entry = files_[current_->list_index];
    events.emplace_back(event::FileCompleted{display_name_, entry.size, declared_, false});
    return;
  }
  ExtractedFile& entry = list_entry(*current_);
  if (!failed_ || image_.is_open()) {
    Version& v = version();
    if (!v.waiting.empty() && !failed_) place_waiting_runs(v);
    const bool whole = first_run_ && !damaged_ && end == RecordEnd::complete && written_ == declared_;
    if (whole && !v.complete) v.map.set(0, v.size, Standing::confirmed);
    if (contributed_ || whole) ++v.copies;
    if (!v.complete && !failed_ && v.map.confirmed_bytes() == v.size && v.contradicting < 2) {
      complete_version(v, !whole, events);
    }
    if (v.complete) {
      entry.size = v.size;
      entry.truncated = false;
      entry.repaired = !whole;
    } else {
      entry.size = v.size;
    }
  }
  events.emplace_back(event::FileCompleted{display_name_, entry.size, declared_, entry.truncated});
  image_.close();
  folder_ = UniqueFd();
}

void AssemblingStore::remove_part_files(const NamedFile& file, size_t except) {
  auto folder = open_folder(output_dir_, {file.levels.data(), file.levels.size() - 1}, false);
  if (!folder) return;
  for (size_t i = 0; i < file.versions.size(); ++i) {
    if (i != except && !file.versions[i].complete) {
      (void)::unlinkat(folder->get(), file.versions[i].part_name.c_str(), 0);
    }
  }
}

// Writes out the version that holds the most bytes, holes and all, unless a file already at
// the final name (from an earlier run) holds more.
void AssemblingStore::settle(NamedFile& file, ExtractedFile& entry) {
  for (size_t i = 0; i < file.versions.size(); ++i) {
    if (file.versions[i].complete) {
      remove_part_files(file, i);
      return;
    }
  }
  if (file.versions.empty()) return;
  size_t best = 0;
  for (size_t i = 1; i < file.versions.size(); ++i) {
    if (file.versions[i].map.placed_bytes() >= file.versions[best].map.placed_bytes()) best = i;
  }
  Version& v = file.versions[best];
  display_name_ = entry.name;
  auto folder = open_folder(output_dir_, {file.levels.data(), file.levels.size() - 1}, false);
  if (!folder) {
    fail("create output directory", folder.error_value());
    return;
  }
  const std::string& final_name = file.levels.back();
  const std::optional<uint64_t> existing = regular_file_size(folder->get(), final_name);
  if (existing && *existing >= v.map.placed_bytes()) {
    remove_part_files(file, SIZE_MAX);
    entry.size = *existing;
    entry.missing_bytes = v.size > *existing ? v.size - *existing : 0;
    return;
  }
  auto reopened = reopen_own_file(folder->get(), v.part_name, v.identity);
  if (!reopened) {
    // The part file is gone or something else is at its name: the file stays incomplete, its
    // bytes unwritten, and nothing is written through whatever is there now.
    entry.size = 0;
    entry.missing_bytes = v.size;
    return;
  }
  const ImageFile image{std::move(*reopened)};
  // The file gets its whole length even when its end is a hole.
  if (::ftruncate(image.fd(), static_cast<off_t>(v.size)) != 0) {
    fail("write output file", os_error(errno));
    return;
  }
  if (auto synced = image.sync(calls_); !synced) {
    fail("flush output file", synced.error_value());
    return;
  }
  if (existing) ++counters_.promotions;
  if (::renameat(folder->get(), v.part_name.c_str(), folder->get(), final_name.c_str()) != 0) {
    fail("finalize output file", os_error(errno));
    return;
  }
  remove_part_files(file, best);
  entry.size = v.size;
  entry.missing_bytes = v.size - v.map.placed_bytes();
  entry.missing_range_count = v.map.hole_count(v.size);
  entry.first_missing_ranges = v.map.first_holes(v.size, kListedMissingRanges);
}

std::vector<ExtractedFile> AssemblingStore::finish_files(const std::function<void()>& before_each_file) {
  image_.close();
  folder_ = UniqueFd();
  // A complete file too may have left the image of another, unfinished version behind.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (pending_error_) break;
    // Writing out an unfinished file may take a while on a slow stick: progress goes on.
    if (files_[i].truncated && before_each_file) before_each_file();
    settle(*listed_files_[i], files_[i]);
  }
  return files_;
}

}  // namespace zelvan
