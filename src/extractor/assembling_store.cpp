#include "extractor/assembling_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "common/os_error.h"
#include "extractor/content_alignment.h"
#include "extractor/kept_state.h"
#include "extractor/kept_state_names.h"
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

// The evidence tags of a version's kept state.
constexpr uint32_t kEvidenceCopies = 1;
constexpr uint32_t kEvidenceContested = 2;

std::vector<KeptStretch> kept_stretches(const PlacementMap& map, uint64_t size) {
  std::vector<KeptStretch> kept;
  for (const PlacementMap::Stretch& s : map.stretches(0, size)) {
    if (!s.standing) continue;
    kept.push_back({s.start, s.end, static_cast<uint8_t>(*s.standing), s.root, s.copy});
  }
  return kept;
}

std::string state_name_of(const std::string& final_name) { return final_name + std::string(kKeptStateSuffix); }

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

std::optional<std::string> AssemblingStore::take_pending_error() {
  std::optional<std::string> error = std::move(pending_error_);
  pending_error_.reset();
  return error;
}

void AssemblingStore::fail(std::string_view action, const Error& error) {
  failed_ = true;
  image_.close();
  if (!pending_error_) pending_error_ = output_error_message(action, display_name_, error);
}

void AssemblingStore::clear_record() {
  current_ = nullptr;
  image_.close();
  folder_ = UniqueFd();
  written_ = 0;
  repeat_skip_ = damaged_ = failed_ = false;
  first_run_ = true;
  contributed_ = false;
  undo_.clear();
  held_.clear();
  versions_left_ = 0;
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
  if (earlier_ && !file.looked_back) {
    file.looked_back = true;
    if (auto folder = open_folder(output_dir_, {file.levels.data(), file.levels.size() - 1}, false)) {
      look_back(file, folder->get(), events);
    }
  }
  copy_id_ += 1;
  set_footing(body_at);
  // A copy of the size of the file an earlier run completed repeats it; one of another size is
  // a newer version, assembled beside it. Once a version is complete in this run, every later
  // copy repeats it.
  const bool repeats_earlier = file.earlier_complete && payload_size == file.earlier_complete->declared_size;
  const bool complete_now =
      file.listed && !files_[file.list_index].truncated &&
      (!file.earlier_complete || std::any_of(file.versions.begin(), file.versions.end(),
                                             [](const Version& v) { return v.complete; }));
  if (complete_now || repeats_earlier) {
    const bool was_listed = file.listed;
    ExtractedFile& entry = list_entry(file);
    if (!was_listed) {
      entry.size = file.earlier_complete->size;
      entry.truncated = false;
    }
    // Read past, and ended with its own fileCompleted like every copy.
    current_ = &file;
    repeat_skip_ = true;
    ++counters_.skipped_repeats;
    events.emplace_back(event::SkippedRepeat{display_name_, entry.truncated ? file.earlier_complete->size : entry.size});
    events.emplace_back(event::FileStarted{display_name_, payload_size});
    return true;
  }

  auto folder = open_folder(output_dir_, {file.levels.data(), file.levels.size() - 1}, true);
  if (!folder) {
    fail("create output directory", folder.error_value());
    return false;
  }
  const size_t index = starting_version(file, payload_size);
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
    file.versions.push_back(Version{payload_size, std::move(part->name), {}, 0, false, false, {}, part->identity});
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

size_t AssemblingStore::starting_version(const NamedFile& file, uint64_t size) {
  for (size_t i = file.versions.size(); i-- > 0;) {
    if (file.versions[i].size == size && !file.versions[i].contested) return i;
  }
  // Every version of this size is contested (or there is none): a new one may still complete.
  if (file.versions.size() < kMaxVersions) return file.versions.size();
  for (size_t i = file.versions.size(); i-- > 0;) {
    if (file.versions[i].size == size) return i;
  }
  return file.versions.size();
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
  Placer who{copy_id_, std::nullopt, true};
  if (footing_ == Footing::exact || footing_ == Footing::aligned) who.root = root_;
  while (!bytes.empty() && !failed_) {
    const Placed placed = place(at, bytes, who);
    if (!placed.contradicted) break;
    // Another version: the rest of the chunk goes where the copy now belongs.
    if (!leave_version()) return;
    const size_t used = static_cast<size_t>(placed.at - at);
    at += used;
    bytes = bytes.subspan(used);
  }
}

AssemblingStore::Placed AssemblingStore::place(uint64_t offset, std::span<const uint8_t> bytes,
                                               const Placer& who) {
  Version& v = version();
  if (offset >= v.size) return {};
  const uint64_t end = std::min<uint64_t>(offset + bytes.size(), v.size);
  // Every change to the map, as the stretch was before, for the current copy to take back;
  // tentative bytes that proven ones replace go back to being missing.
  const auto remember = [&](PlacementMap::Stretch was, uint64_t from, uint64_t to) {
    if (!who.current) return;
    if (was.standing == Standing::tentative) was.standing.reset();
    was.start = from;
    was.end = to;
    undo_.push_back(was);
  };
  const auto hold = [&](uint64_t from, uint64_t to) {
    if (!who.current || !who.root || from == to) return;
    if (!held_.empty() && held_.back().end == from && held_.back().root == *who.root) {
      held_.back().end = to;
    } else {
      held_.push_back({from, to, *who.root});
    }
  };
  const auto fill = [&](const PlacementMap::Stretch& s, const uint8_t* data) {
    if (auto r = image_.write_at(s.start, {data, static_cast<size_t>(s.end - s.start)}); !r) {
      fail("write output file", r.error_value());
      return false;
    }
    remember(s, s.start, s.end);
    v.map.set(s.start, s.end, who.root ? Standing::single : Standing::tentative, who.root.value_or(0),
              who.copy);
    hold(s.start, s.end);
    if (who.root) contributed_ = contributed_ || who.current;
    return true;
  };
  for (const PlacementMap::Stretch& s : v.map.stretches(offset, end)) {
    const uint8_t* data = bytes.data() + (s.start - offset);
    const size_t size = static_cast<size_t>(s.end - s.start);
    if (!s.standing) {
      if (!fill(s, data)) return {};
      continue;
    }
    // An estimate never replaces placed bytes, and backs none.
    if (!who.root) continue;
    if (*s.standing == Standing::tentative) {
      if (!fill(s, data)) return {};
      continue;
    }
    // A proven byte: the copies agree on it, or they are of different versions.
    if (auto r = image_.read_at(s.start, {scratch_.get(), size}); !r) {
      fail("write output file", r.error_value());
      return {};
    }
    const size_t same = first_difference(scratch_.get(), data, size);
    hold(s.start, s.start + same);
    if (same > 0 && *s.standing == Standing::single && s.root != *who.root && s.copy != who.copy) {
      remember(s, s.start, s.start + same);
      v.map.set(s.start, s.start + same, Standing::confirmed);
      contributed_ = contributed_ || who.current;
    }
    if (same < size) return {true, s.start + same};
  }
  return {};
}

bool AssemblingStore::agrees_with(const Version& other, const std::vector<Held>& held,
                                  const ImageFile& from) {
  auto folder_fd = folder_.get();
  auto reopened = reopen_own_file(folder_fd, other.part_name, other.identity);
  if (!reopened) return false;
  const ImageFile theirs{std::move(*reopened)};
  std::vector<uint8_t> mine;
  for (const Held& h : held) {
    for (const PlacementMap::Stretch& s : other.map.stretches(h.start, h.end)) {
      if (!s.standing || *s.standing == Standing::tentative) continue;
      for (uint64_t at = s.start; at < s.end;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, s.end - at));
        mine.resize(size);
        if (!from.read_at(at, mine) || !theirs.read_at(at, {scratch_.get(), size})) return false;
        if (std::memcmp(mine.data(), scratch_.get(), size) != 0) return false;
        at += size;
      }
    }
  }
  return true;
}

bool AssemblingStore::leave_version() {
  NamedFile& file = *current_;
  const size_t left = version_;
  versions_left_ |= uint32_t{1} << left;
  {
    Version& old = version();
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) old.map.restore(*it);
  }
  undo_.clear();
  const std::vector<Held> held = std::move(held_);
  held_.clear();
  std::vector<WaitingRun> waiting;
  std::erase_if(file.versions[left].waiting, [&](const WaitingRun& w) {
    if (w.copy != copy_id_) return false;
    waiting.push_back(w);
    return true;
  });
  const ImageFile from = std::move(image_);

  // The version its bytes agree with, else a new one.
  size_t target = file.versions.size();
  for (size_t i = file.versions.size(); i-- > 0;) {
    const Version& other = file.versions[i];
    if ((versions_left_ >> i & 1) != 0 || other.size != declared_ || other.contested || other.complete) {
      continue;
    }
    if (agrees_with(other, held, from)) {
      target = i;
      break;
    }
  }
  if (target == file.versions.size()) {
    if (file.versions.size() >= kMaxVersions) {
      failed_ = true;  // too many versions: the rest of this copy is only read past
      return false;
    }
    auto part = create_new_file(folder_.get(), part_file_name(file.levels.back(), target));
    if (!part) {
      fail("create output file", part.error_value());
      return false;
    }
    file.versions.push_back(
        Version{declared_, std::move(part->name), {}, 0, false, false, {}, part->identity});
    image_ = ImageFile(std::move(part->fd));
  } else {
    auto reopened = reopen_own_file(folder_.get(), file.versions[target].part_name,
                                    file.versions[target].identity);
    if (!reopened) {
      failed_ = true;
      return false;
    }
    image_ = ImageFile(std::move(*reopened));
  }
  version_ = target;
  // What it holds so far, into the version it belongs to, by the same rule.
  std::vector<uint8_t> moving;
  for (const Held& h : held) {
    for (uint64_t at = h.start; at < h.end && !failed_;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, h.end - at));
      moving.resize(size);
      if (auto r = from.read_at(at, moving); !r) {
        fail("write output file", r.error_value());
        return false;
      }
      if (place(at, moving, Placer{copy_id_, h.root, true}).contradicted) {
        // It agreed when looked at; anything else is not trusted.
        failed_ = true;
        image_.close();
        return false;
      }
      at += size;
    }
  }
  if (failed_) return false;
  for (WaitingRun& w : waiting) {
    w.tried_at = UINT64_MAX;
    version().waiting.push_back(w);
  }
  return true;
}

void AssemblingStore::wait_for_later_copies(uint64_t at, std::span<const uint8_t> bytes) {
  if (bytes.size() < kMinAgreement) return;  // too short to ever be placed by content
  auto spilled = spill_.append(output_dir_, bytes);
  if (!spilled) {
    fail("write output file", spilled.error_value());
    return;
  }
  WaitingRun w;
  w.copy = copy_id_;
  w.epoch = epoch_;
  w.estimate = at;
  w.below = below_;
  w.above = above_;
  w.spill_at = *spilled;
  w.size = bytes.size();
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
  Version& v = version();
  for (uint64_t done = 0; done < w.size && !failed_;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, w.size - done));
    if (auto r = spill_.read(w.spill_at + done, {chunk_.get(), size}); !r) {
      fail("write output file", r.error_value());
      return false;
    }
    // The run's copy is over: what it did cannot be taken back any more, so a contradiction
    // leaves the version unable to tell its copies apart.
    if (place(offset + done, {chunk_.get(), size}, Placer{w.copy, root, false}).contradicted) {
      v.contested = true;
      break;
    }
    done += size;
  }
  return !failed_;
}

// Each placed run gives the others more to agree with, so the runs are tried again until a
// round places none. Runs of one copy's epoch follow the first of them that finds its place.
void AssemblingStore::place_waiting_runs(Version& v) {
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
}

void AssemblingStore::complete_version(Version& v, bool repaired,
                                       std::vector<ExtractionEvent>& events) {
  if (auto synced = image_.sync(calls_); !synced) {
    fail("flush output file", synced.error_value());
    return;
  }
  const std::string& final_name = current_->levels.back();
  // An image an earlier run left at the final name, holes and all, is complete where it lies.
  if (v.part_name != final_name) {
    if (const auto existing = regular_file_size(folder_.get(), final_name)) {
      ++counters_.promotions;
      events.emplace_back(event::Promoted{display_name_, *existing, v.size, false});
    }
    if (::renameat(folder_.get(), v.part_name.c_str(), folder_.get(), final_name.c_str()) != 0) {
      fail("finalize output file", os_error(errno));
      return;
    }
    v.part_name = final_name;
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
    const uint64_t size = entry.truncated && current_->earlier_complete ? current_->earlier_complete->size : entry.size;
    events.emplace_back(event::FileCompleted{display_name_, size, declared_, false});
    return;
  }
  ExtractedFile& entry = list_entry(*current_);
  if (!failed_ || image_.is_open()) {
    Version& v = version();
    if (!v.waiting.empty() && !failed_) place_waiting_runs(v);
    const bool whole = first_run_ && !damaged_ && end == RecordEnd::complete && written_ == declared_;
    if (whole && !v.complete) v.map.set(0, v.size, Standing::confirmed);
    if (contributed_ || whole) ++v.copies;
    // A copy received whole agreed with every proven byte and filled every other one: the image
    // is that copy, whatever else the version saw.
    if (!v.complete && !failed_ && (whole || !v.contested) && v.map.confirmed_bytes() == v.size) {
      complete_version(v, !whole, events);
    }
    if (v.complete) {
      entry.size = v.size;
      entry.truncated = false;
      entry.repaired = !whole;
    } else if (!current_->earlier_complete) {
      // (A newer version of a file complete on disk leaves the entry of that file as it is.)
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
    // A version whose image an earlier run left at the final name is not removed with it.
    if (i != except && !file.versions[i].complete && file.versions[i].part_name != file.levels.back()) {
      (void)::unlinkat(folder->get(), file.versions[i].part_name.c_str(), 0);
    }
  }
}

// Writes out the version that holds the most bytes, holes and all, unless a file already at
// the final name (from an earlier run) holds more. With earlier runs' state kept, the other
// versions stay beside it with their state, and a file complete on disk is never replaced by
// an incomplete version.
void AssemblingStore::settle(NamedFile& file, ExtractedFile& entry) {
  display_name_ = entry.name;
  auto folder = open_folder(output_dir_, {file.levels.data(), file.levels.size() - 1}, false);
  for (size_t i = 0; i < file.versions.size(); ++i) {
    if (file.versions[i].complete) {
      remove_part_files(file, i);
      if (folder) keep_state(file, folder->get());
      return;
    }
  }
  if (file.versions.empty()) return;
  if (!folder) {
    fail("create output directory", folder.error_value());
    return;
  }
  const std::string& final_name = file.levels.back();
  const std::optional<uint64_t> existing = regular_file_size(folder->get(), final_name);
  if (earlier_ && file.earlier_complete && existing == file.earlier_complete->size) {
    // Complete on disk: the newer version waits beside it until it is complete.
    file.newer_under_way = true;
    entry.size = *existing;
    entry.truncated = false;
    entry.missing_bytes = 0;
    entry.missing_range_count = 0;
    entry.first_missing_ranges.clear();
    keep_state(file, folder->get());
    return;
  }
  size_t best = 0;
  for (size_t i = 1; i < file.versions.size(); ++i) {
    if (file.versions[i].map.placed_bytes() >= file.versions[best].map.placed_bytes()) best = i;
  }
  Version& v = file.versions[best];
  const bool in_place = v.part_name == final_name;
  // What the file at the final name really holds: an image written out with its holes is as long
  // as the whole file, so its length says nothing; the folder's ledger tells its holes.
  const uint64_t held = existing ? (file.held_known ? file.earlier_held : *existing) : 0;
  if (existing && !in_place && held >= v.map.placed_bytes()) {
    if (earlier_) {
      keep_state(file, folder->get());
    } else {
      remove_part_files(file, SIZE_MAX);
    }
    entry.size = *existing;
    entry.missing_bytes = v.size > held ? v.size - held : 0;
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
  if (!in_place) {
    if (existing) ++counters_.promotions;
    if (::renameat(folder->get(), v.part_name.c_str(), folder->get(), final_name.c_str()) != 0) {
      fail("finalize output file", os_error(errno));
      return;
    }
    // A version that lay at the final name is gone with the file it was.
    v.part_name = final_name;
    for (size_t i = 0; i < file.versions.size(); ++i) {
      if (i != best && file.versions[i].part_name == final_name) file.versions[i].part_name.clear();
    }
  }
  if (!earlier_) remove_part_files(file, best);
  entry.size = v.size;
  entry.missing_bytes = v.size - v.map.placed_bytes();
  entry.missing_range_count = v.map.hole_count(v.size);
  entry.first_missing_ranges = v.map.first_holes(v.size, kListedMissingRanges);
  if (earlier_) keep_state(file, folder->get());
}

void AssemblingStore::look_back(NamedFile& file, int folder, std::vector<ExtractionEvent>& events) {
  const std::string& final_name = file.levels.back();
  if (const FolderFile* entry = earlier_->find(display_name_)) {
    // Only the file as an earlier run left it; one changed since is not the broadcast's any more.
    if (regular_file_size(folder, final_name) == entry->size) {
      if (entry->state == OnDisk::incomplete) {
        file.held_known = true;
        file.earlier_held = entry->size - std::min(entry->missing_bytes, entry->size);
      } else {
        file.earlier_complete = *entry;
      }
    }
  }
  const std::string state_name = state_name_of(final_name);
  auto bytes = read_state_file(folder, state_name);
  if (bytes && !*bytes) return;
  std::optional<StateRefusal> refused;
  std::vector<Version> restored;
  if (!bytes) {
    refused = StateRefusal::corrupt;
  } else {
    auto payload = unseal_state(StateKind::file, **bytes, earlier_->key);
    std::optional<KeptFileState> state;
    if (const auto* why = std::get_if<StateRefusal>(&payload)) {
      refused = *why;
    } else if (!(state = decode_file_state(std::get<std::string>(payload))) || state->versions.size() > kMaxVersions) {
      refused = StateRefusal::corrupt;
    } else if (state->name != display_name_) {
      refused = StateRefusal::foreign;  // the state of another file, put beside this one
    }
    uint32_t top_copy = 0;
    for (size_t k = 0; !refused && k < state->versions.size(); ++k) {
      const KeptVersion& kept = state->versions[k];
      UniqueFd fd(::openat(folder, kept.part_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat info {};
      if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refused = StateRefusal::not_vouched;  // its image is gone or is something else now
        break;
      }
      auto digest = image_digest(fd.get(), kept.stretches);
      if (!digest || *digest != kept.image_digest) {
        refused = StateRefusal::not_vouched;  // the image was changed since
        break;
      }
      Version v{kept.size, kept.part_name, {}, 0, false, false, {},
                FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}};
      for (const KeptStretch& st : kept.stretches) {
        if (st.standing > static_cast<uint8_t>(Standing::confirmed)) {
          refused = StateRefusal::corrupt;
          break;
        }
        v.map.set(st.start, st.end, static_cast<Standing>(st.standing), st.root, st.copy);
        top_copy = std::max({top_copy, st.root, st.copy});
      }
      for (const auto& [tag, value] : kept.evidence) {
        if (tag == kEvidenceCopies) v.copies = static_cast<uint32_t>(value);
        if (tag == kEvidenceContested) v.contested = value != 0;
      }
      restored.push_back(std::move(v));
    }
    if (!refused) {
      // This run's copies are told apart from those of the runs before.
      copy_id_ = std::max(copy_id_, top_copy);
    }
  }
  if (refused) {
    set_state_aside(folder, state_name);
    std::vector<std::string> levels = file.levels;
    levels.back() = state_name;
    events.emplace_back(event::StateRefused{join_levels(levels), std::string(refusal_text(*refused))});
    return;
  }
  file.versions = std::move(restored);
  file.continued = !file.versions.empty();
  // This run takes the state over: from now on it writes into the images, and a state left
  // behind by a kill would no longer vouch for them.
  remove_state_file(folder, state_name);
}

void AssemblingStore::keep_state(const NamedFile& file, int folder) {
  if (!earlier_) return;
  const std::string state_name = state_name_of(file.levels.back());
  KeptFileState state;
  state.name = join_levels(file.levels);
  const bool complete = std::any_of(file.versions.begin(), file.versions.end(), [](const Version& v) { return v.complete; });
  if (!complete) {
    for (const Version& v : file.versions) {
      if (v.part_name.empty()) continue;
      auto fd = reopen_own_file(folder, v.part_name, v.identity);
      if (!fd) continue;
      KeptVersion kept;
      kept.size = v.size;
      kept.part_name = v.part_name;
      kept.evidence = {{kEvidenceCopies, v.copies}, {kEvidenceContested, v.contested ? 1u : 0u}};
      kept.stretches = kept_stretches(v.map, v.size);
      auto digest = image_digest(fd->get(), kept.stretches);
      if (!digest) continue;
      kept.image_digest = *digest;
      state.versions.push_back(std::move(kept));
    }
  }
  if (state.versions.empty()) {
    remove_state_file(folder, state_name);
    return;
  }
  // Best effort: a state that cannot be written only means the next run starts this file again.
  (void)write_state_file(folder, state_name, seal_state(StateKind::file, encode_file_state(state), earlier_->key));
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

std::vector<FolderFile> AssemblingStore::folder_files() const {
  std::vector<FolderFile> list;
  for (size_t i = 0; i < files_.size(); ++i) {
    const ExtractedFile& f = files_[i];
    const NamedFile& file = *listed_files_[i];
    const bool completed_now =
        std::any_of(file.versions.begin(), file.versions.end(), [](const Version& v) { return v.complete; });
    FolderFile entry;
    entry.name = f.name;
    entry.declared_size = f.size;
    entry.size = f.size;
    entry.state = f.truncated ? OnDisk::incomplete : OnDisk::complete;
    entry.missing_bytes = f.missing_bytes;
    entry.missing_range_count = f.missing_range_count;
    entry.first_missing_ranges = f.first_missing_ranges;
    if (file.newer_under_way) {
      entry.state = OnDisk::complete_newer_under_way;
      entry.declared_size = file.earlier_complete->declared_size;
    }
    // Complete, and not by this run's copies alone.
    entry.from_earlier = !f.truncated && (completed_now ? file.continued : file.earlier_complete.has_value());
    list.push_back(std::move(entry));
  }
  std::sort(list.begin(), list.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return list;
}

}  // namespace zelvan
