#include "extractor/assembling_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "extractor/content_alignment.h"
#include "extractor/kept_state.h"
#include "extractor/kept_state_names.h"
#include "extractor/output_naming.h"

namespace zelvan {
namespace {

// Bytes of a run after a loss of unknown size collected before its place is looked for: enough
// for four probes spread over it, few enough to place most of a run by content.
constexpr size_t kAlignAfter = 4096;
// More versions of one name than this are not kept apart; further copies only count.
constexpr size_t kMaxVersions = 8;

// The evidence tags of a version's kept state.
constexpr uint32_t kEvidenceCopies = 1;
constexpr uint32_t kEvidenceContested = 2;

std::string state_name_of(const std::string& final_name) {
  return final_name + std::string(kKeptStateSuffix);
}
std::string waiting_name_of(const std::string& final_name) {
  return final_name + std::string(kKeptWaitingSuffix);
}

// The same version, its image now under `name` (renamed to the final name).
VersionImage moved_to(const VersionImage& v, std::string name) {
  VersionImage::State state = v.state();
  state.part_name = std::move(name);
  return VersionImage(state);
}

}  // namespace

bool AssemblingStore::NamedFile::any_complete() const {
  return std::any_of(versions.begin(), versions.end(),
                     [](const FileVersion& v) { return v.image.complete(); });
}

AssemblingStore::AssemblingStore(std::filesystem::path output_dir, const OutputFs& fs, size_t chunk_size)
    : placement_(output_dir, fs, kMaxVersions),
      chunk_capacity_(std::max(chunk_size, kSmallestAssemblyChunk)),
      spill_(output_dir, fs) {}

// A run that ends without finishing leaves every image under its part name with the bytes
// placed so far; nothing is synced.
AssemblingStore::~AssemblingStore() = default;

void AssemblingStore::fail(std::string_view action, const Error& error) {
  failed_ = true;
  image_.close();
  placement_.fail(action, display_name_, error);
}

void AssemblingStore::clear_record() {
  current_ = nullptr;
  image_.close();
  folder_ = FsFd();
  repeat_skip_ = damaged_ = failed_ = false;
  footing_ = CopyFooting();
  trace_ = CopyTrace();
  versions_left_ = 0;
  chunk_size_ = 0;
}

ExtractedFile& AssemblingStore::list_entry(NamedFile& file) {
  if (!file.listed) {
    file.listed = true;
    file.list_index = files_.size();
    files_.push_back(ExtractedFile{std::string(), 0, true});  // named at the end (finish_files)
    listed_files_.push_back(&file);
  }
  return files_[file.list_index];
}

bool AssemblingStore::start_file(std::string_view decoded_name, uint64_t payload_size,
                                 std::optional<StreamPosition> body_at,
                                 std::vector<ExtractionEvent>& events) {
  clear_record();
  declared_ = payload_size;
  std::optional<PlacedFile> placed = placement_.place(decoded_name, payload_size, events, counters_);
  display_name_ = placement_.display_name();
  if (!placed) return false;

  NamedFile& file = named_[display_name_];
  if (file.placed.levels.empty()) file.placed = std::move(*placed);
  if (earlier_ && !file.looked_back) {
    file.looked_back = true;
    if (auto folder = placement_.open_folder(file.placed, false)) look_back(file, folder->get(), events);
  }
  copy_id_ += 1;
  footing_ = CopyFooting(body_at, copy_id_);
  // A copy of the size of the file an earlier run completed repeats it; one of another size is
  // a newer version, assembled beside it. Once a version is complete in this run, every later
  // copy repeats it.
  const bool repeats_earlier = file.earlier_complete && payload_size == file.earlier_complete->declared_size;
  const bool complete_now =
      file.listed && !files_[file.list_index].truncated && (!file.earlier_complete || file.any_complete());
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
    events.emplace_back(
        event::SkippedRepeat{display_name_, entry.truncated ? file.earlier_complete->size : entry.size});
    events.emplace_back(event::FileStarted{display_name_, payload_size});
    return true;
  }

  auto folder = placement_.open_folder(file.placed, true);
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
  FsFd fd;
  if (fresh) {
    auto part = placement_.create_part(folder->get(), file.placed, index);
    if (!part) {
      fail("create output file", part.error_value());
      return false;
    }
    if (file.placed.display_name != display_name_) {
      // The file system refused the name; the file went under another, and so do its repeats.
      auto node = named_.extract(display_name_);
      node.key() = file.placed.display_name;
      named_.insert(std::move(node));
      display_name_ = file.placed.display_name;
      placement_.take_file_failures(events, counters_);
    }
    file.versions.push_back({VersionImage(payload_size, std::move(part->name), part->identity), {}});
    fd = std::move(part->fd);
  } else {
    const VersionImage& v = file.versions[index].image;
    auto reopened = placement_.reopen_part(folder->get(), v.part_name(), v.identity());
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
    chunk_ = std::make_unique_for_overwrite<uint8_t[]>(chunk_capacity_);
    scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kScratchSize);
  }

  events.emplace_back(event::FileStarted{display_name_, payload_size});
  return true;
}

size_t AssemblingStore::starting_version(const NamedFile& file, uint64_t size) {
  for (size_t i = file.versions.size(); i-- > 0;) {
    const VersionImage& v = file.versions[i].image;
    if (v.size() == size && !v.contested()) return i;
  }
  // Every version of this size is contested (or there is none): a new one may still complete.
  if (file.versions.size() < kMaxVersions) return file.versions.size();
  for (size_t i = file.versions.size(); i-- > 0;) {
    if (file.versions[i].image.size() == size) return i;
  }
  return file.versions.size();
}

void AssemblingStore::write(std::span<const uint8_t> bytes) {
  if (repeat_skip_ || failed_ || current_ == nullptr) {
    footing_.advance(bytes.size());
    return;
  }
  while (!bytes.empty()) {
    if (chunk_size_ == 0) chunk_at_ = footing_.offset();
    const size_t take = std::min(bytes.size(), chunk_capacity_ - chunk_size_);
    std::memcpy(chunk_.get() + chunk_size_, bytes.data(), take);
    chunk_size_ += take;
    footing_.advance(take);
    bytes = bytes.subspan(take);
    if (chunk_size_ == chunk_capacity_) place_chunk(true);
    if (failed_) return;
  }
  if (footing_.footing() == Footing::unknown && chunk_size_ >= kAlignAfter) place_chunk(false);
}

void AssemblingStore::jump(const DataPiece& next) {
  place_chunk(true);
  footing_.jump(next);
}

void AssemblingStore::place_chunk(bool forced) {
  if (chunk_size_ == 0 || failed_ || current_ == nullptr) {
    chunk_size_ = 0;
    return;
  }
  if (footing_.footing() == Footing::unknown) {
    if (!forced && chunk_size_ < kAlignAfter) return;
    const VersionImage& v = version().image;
    auto found = find_alignment(v.map(), image_reader(), {chunk_.get(), chunk_size_}, v.size(),
                                footing_.window(chunk_at_, chunk_size_), copy_id_, scratch());
    if (!found) {
      fail("write output file", found.error_value());
      return;
    }
    chunk_at_ = footing_.placed_by_content(chunk_at_, *found);
  }
  const uint64_t at = chunk_at_;
  const std::span<const uint8_t> bytes(chunk_.get(), chunk_size_);
  chunk_size_ = 0;
  if (footing_.footing() == Footing::estimated) {
    std::optional<WaitingRun> waiting = wait_for_later_copies(at, bytes);
    if (failed_) return;
    // An estimate only fills holes: the run's bytes that wait in the image go there now.
    place_current(at, bytes);
    if (waiting && !failed_) version().waiting.add(std::move(*waiting));
    return;
  }
  place_current(at, bytes);
}

void AssemblingStore::place_current(uint64_t at, std::span<const uint8_t> bytes) {
  Placer who{copy_id_, std::nullopt};
  if (footing_.proven()) who.root = footing_.root();
  while (!bytes.empty() && !failed_) {
    if (auto r = save_waiting_runs(version(), at, bytes); !r) {
      fail("write output file", r.error_value());
      return;
    }
    auto placed = version().image.place(image_, at, bytes, who, &trace_, scratch());
    if (!placed) {
      fail("write output file", placed.error_value());
      return;
    }
    if (!placed->contradicted) return;
    // Another version: the rest goes where the copy now belongs.
    if (!leave_version()) return;
    const size_t used = static_cast<size_t>(placed->at - at);
    at += used;
    bytes = bytes.subspan(used);
  }
}

bool AssemblingStore::leave_version() {
  NamedFile& file = *current_;
  const size_t left = version_;
  versions_left_ |= uint32_t{1} << left;
  file.versions[left].image.take_back(trace_.take_changes());
  const std::vector<CopyTrace::Held> held = trace_.take_held();
  std::vector<WaitingRun> waiting = file.versions[left].waiting.take_copy(copy_id_);
  // The runs' bytes in the image they leave go to the spill file: that image is no longer
  // theirs, and its holes are filled by others.
  for (WaitingRun& w : waiting) {
    if (auto r = spill_whole(w); !r) {
      fail("write output file", r.error_value());
      return false;
    }
  }
  const ImageFile from = std::move(image_);

  // The version its bytes agree with, else a new one.
  size_t target = file.versions.size();
  for (size_t i = file.versions.size(); i-- > 0;) {
    const VersionImage& other = file.versions[i].image;
    if ((versions_left_ >> i & 1) != 0 || other.size() != declared_ || other.contested() ||
        other.complete()) {
      continue;
    }
    auto reopened = placement_.reopen_part(folder_.get(), other.part_name(), other.identity());
    if (!reopened) continue;
    const ImageFile theirs{std::move(*reopened)};
    auto agrees = other.agrees_with(theirs, held, from, scratch());
    if (!agrees) {
      fail("write output file", agrees.error_value());
      return false;
    }
    if (*agrees) {
      target = i;
      break;
    }
  }
  if (target == file.versions.size()) {
    if (file.versions.size() >= kMaxVersions) {
      failed_ = true;  // too many versions: the rest of this copy is only read past
      return false;
    }
    auto part = placement_.create_part(folder_.get(), file.placed, target);
    if (!part) {
      fail("create output file", part.error_value());
      return false;
    }
    file.versions.push_back({VersionImage(declared_, std::move(part->name), part->identity), {}});
    image_ = ImageFile(std::move(part->fd));
  } else {
    const VersionImage& v = file.versions[target].image;
    auto reopened = placement_.reopen_part(folder_.get(), v.part_name(), v.identity());
    if (!reopened) {
      failed_ = true;
      return false;
    }
    image_ = ImageFile(std::move(*reopened));
  }
  version_ = target;
  // What it holds so far, into the version it belongs to, by the same rule.
  std::vector<uint8_t> moving;
  for (const CopyTrace::Held& h : held) {
    for (uint64_t at = h.start; at < h.end;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk_capacity_, h.end - at));
      moving.resize(size);
      if (auto r = from.read_at(at, moving); !r) {
        fail("write output file", r.error_value());
        return false;
      }
      if (auto r = save_waiting_runs(version(), at, moving); !r) {
        fail("write output file", r.error_value());
        return false;
      }
      auto placed = version().image.place(image_, at, moving, Placer{copy_id_, h.root}, &trace_, scratch());
      if (!placed) {
        fail("write output file", placed.error_value());
        return false;
      }
      if (placed->contradicted) {
        // It agreed when looked at; anything else is not trusted.
        failed_ = true;
        image_.close();
        return false;
      }
      at += size;
    }
  }
  version().waiting.add_moved(std::move(waiting));
  return true;
}

std::optional<WaitingRun> AssemblingStore::wait_for_later_copies(uint64_t at,
                                                                 std::span<const uint8_t> bytes) {
  if (bytes.size() < kMinAgreement) return std::nullopt;  // too short to ever be placed by content
  WaitingRun w;
  w.image_at = at;
  // The bytes about to fill holes of the image wait there, and so do those where the image holds
  // the same bytes already (another copy's, at the same place); the others, and those past the
  // file's end, go to the spill file.
  const VersionImage& v = version().image;
  const uint64_t end = at + bytes.size();
  const uint64_t in_file = std::min(end, std::max(at, v.size()));
  const auto spill = [&](uint64_t from, uint64_t to) {
    if (from >= to) return true;
    auto spilled =
        spill_.append(bytes.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from)));
    if (!spilled) {
      fail("write output file", spilled.error_value());
      return false;
    }
    if (!w.spilled.empty() && w.spilled.back().at + w.spilled.back().size == from - at &&
        w.spilled.back().spill_at + w.spilled.back().size == *spilled) {
      w.spilled.back().size += to - from;
    } else {
      w.spilled.push_back({from - at, to - from, *spilled});
    }
    return true;
  };
  const bool went_on = v.map().each_stretch(at, in_file, [&](const PlacementMap::Stretch& s) {
    if (!s.standing) return true;
    auto same = image_holds(
        s.start, bytes.subspan(static_cast<size_t>(s.start - at), static_cast<size_t>(s.end - s.start)));
    if (!same) {
      fail("write output file", same.error_value());
      return false;
    }
    return *same || spill(s.start, s.end);
  });
  if (!went_on || !spill(in_file, end)) return std::nullopt;
  w.copy = copy_id_;
  w.epoch = footing_.epoch();
  w.estimate = at;
  w.below = footing_.below();
  w.above = footing_.above();
  w.link = footing_.link();
  w.size = bytes.size();
  return w;
}

Result<bool> AssemblingStore::image_holds(uint64_t at, std::span<const uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const std::span<uint8_t> there = scratch().first(std::min(kScratchSize, bytes.size() - done));
    if (auto r = image_.read_at(at + done, there); !r) return r.error_value();
    if (std::memcmp(there.data(), bytes.data() + done, there.size()) != 0) return false;
    done += there.size();
  }
  return true;
}

Result<void> AssemblingStore::spill_whole(WaitingRun& w) {
  if (w.size == 0 || (w.spilled.size() == 1 && w.spilled[0].size == w.size)) return ok();
  // A piece at a time: the spill file only grows at its end, so the pieces follow each other.
  uint64_t start = 0;
  for (uint64_t from = 0; from < w.size;) {
    const std::span<uint8_t> bytes =
        scratch().first(static_cast<size_t>(std::min<uint64_t>(kScratchSize, w.size - from)));
    if (auto r = WaitingRuns::read_run(w, image_reader(), spill_, bytes, from); !r) return r;
    auto at = spill_.append(bytes);
    if (!at) return at.error_value();
    if (from == 0) start = *at;
    from += bytes.size();
  }
  w.spilled = {{0, w.size, start}};
  return ok();
}

Result<void> AssemblingStore::save_waiting_runs(FileVersion& fv, uint64_t at,
                                                std::span<const uint8_t> bytes) {
  const uint64_t end = std::min<uint64_t>(at + bytes.size(), fv.image.size());
  for (WaitingRun& w : fv.waiting.runs()) {
    if (w.size == 0 || w.image_at >= end || w.image_at + w.size <= at) continue;
    // Only where the bytes to come differ from the run's does the run lose anything.
    bool differs = false;
    Result<void> read = ok();
    WaitingRuns::in_image(w, [&](uint64_t from, uint64_t to) {
      from = std::max(from, at);
      to = std::min(to, end);
      if (differs || !read || from >= to) return;
      auto same =
          image_holds(from, bytes.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from)));
      if (!same) {
        read = same.error_value();
      } else {
        differs = !*same;
      }
    });
    if (!read) return read;
    if (differs) {
      if (auto r = spill_whole(w); !r) return r;
    }
  }
  return ok();
}

void AssemblingStore::place_waiting_runs(FileVersion& v) {
  const auto place_run = [&](const WaitingRun& w, uint64_t offset, uint32_t root) -> Result<void> {
    // A run is one chunk at most (it was one when it came).
    const std::span<uint8_t> run(chunk_.get(), static_cast<size_t>(w.size));
    if (auto r = WaitingRuns::read_run(w, image_reader(), spill_, run); !r) return r;
    if (auto r = save_waiting_runs(v, offset, run); !r) return r;
    // The run's copy is over: what it did cannot be taken back any more, so a contradiction
    // leaves the version unable to tell its copies apart.
    auto placed = v.image.place(image_, offset, run, Placer{w.copy, root}, nullptr, scratch());
    if (!placed) return placed.error_value();
    if (placed->contradicted) v.image.contest();
    return ok();
  };
  const auto progress = [&] { return v.image.map().placed_bytes() + v.image.map().confirmed_bytes(); };
  auto placed = v.waiting.place(v.image.map(), image_reader(), v.image.size(), spill_,
                                {chunk_.get(), chunk_capacity_}, scratch(), progress, place_run);
  if (!placed) fail("write output file", placed.error_value());
}

bool AssemblingStore::settle_complete(NamedFile& file, VersionImage& v, int folder, bool repaired,
                                      std::vector<ExtractionEvent>& events) {
  if (const auto existing = placement_.final_size(folder, file.placed)) {
    ++counters_.promotions;
    events.emplace_back(event::Promoted{file.placed.display_name, *existing, v.size(), false});
  }
  if (auto settled = placement_.settle(folder, v.part_name(), file.placed); !settled) {
    placement_.fail("finalize output file", file.placed.display_name, settled.error_value());
    return false;
  }
  v = moved_to(v, file.placed.final_name());
  if (repaired) events.emplace_back(event::FileRepaired{file.placed.display_name, v.size(), v.copies()});
  return true;
}

void AssemblingStore::complete_version(VersionImage& v, bool repaired, std::vector<ExtractionEvent>& events) {
  // An image an earlier run left at the final name, holes and all, is complete where it lies.
  const bool in_place = v.part_name() == current_->placed.final_name();
  const bool small = !in_place && v.size() <= kBatchedFileBytes && small_files_settled_ >= kSettledAloneFirst;
  if (!small) {
    settle_batch(events);
    if (auto synced = image_.sync(); !synced) {
      fail("flush output file", synced.error_value());
      return;
    }
    if (!in_place && !settle_complete(*current_, v, folder_.get(), repaired, events)) {
      failed_ = true;
      return;
    }
    if (in_place && repaired) events.emplace_back(event::FileRepaired{display_name_, v.size(), v.copies()});
    if (v.size() <= kBatchedFileBytes) ++small_files_settled_;
  } else {
    // Named with the next batch; complete already, so that its repeats are read past.
    batch_.push_back({current_, version_, std::move(folder_), repaired, display_name_, declared_});
  }
  v.mark_complete();
  version().waiting.clear();
}

void AssemblingStore::settle_batch(std::vector<ExtractionEvent>& events) {
  if (batch_.empty()) return;
  std::vector<WaitingFile> batch;
  batch.swap(batch_);
  // One sync for all of them; where the file system has no such call, file by file.
  bool synced = placement_.fs().sync_file_system(batch.front().folder.get()).has_value();
  for (WaitingFile& w : batch) {
    VersionImage& v = w.file->versions[w.version].image;
    ExtractedFile& entry = files_[w.file->list_index];
    bool named = !placement_.has_pending_error();
    if (named && !synced) {
      auto reopened = placement_.reopen_part(w.folder.get(), v.part_name(), v.identity());
      auto done = reopened ? placement_.fs().sync(reopened->get()) : Result<void>(reopened.error_value());
      if (!done) {
        placement_.fail("flush output file", w.display_name, done.error_value());
        named = false;
      }
    }
    named = named && settle_complete(*w.file, v, w.folder.get(), w.repaired, events);
    if (!named) {
      // Not under its name: listed as incomplete, its bytes in the part file.
      v.unmark_complete();
      entry.truncated = true;
      entry.repaired = false;
    }
    events.emplace_back(event::FileCompleted{w.display_name, entry.size, w.declared, entry.truncated});
  }
}

void AssemblingStore::finalize(RecordEnd end, std::vector<ExtractionEvent>& events) {
  const OutputPlacement::FailuresAtExit failures{placement_, events, counters_};
  place_chunk(true);
  if (current_ == nullptr) return;
  if (repeat_skip_) {
    const ExtractedFile& entry = files_[current_->list_index];
    const uint64_t size =
        entry.truncated && current_->earlier_complete ? current_->earlier_complete->size : entry.size;
    events.emplace_back(event::FileCompleted{display_name_, size, declared_, false});
    return;
  }
  ExtractedFile& entry = list_entry(*current_);
  if (!failed_ || image_.is_open()) {
    FileVersion& fv = version();
    VersionImage& v = fv.image;
    if (!fv.waiting.empty() && !failed_) place_waiting_runs(fv);
    const bool whole =
        footing_.first_run() && !damaged_ && end == RecordEnd::complete && footing_.written() == declared_;
    if (whole && !v.complete()) v.confirm_whole();
    if (trace_.contributed() || whole) v.count_copy();
    const size_t waiting_before = batch_.size();
    if (!failed_ && v.completable(whole)) complete_version(v, !whole, events);
    // (A newer version of a file complete on disk leaves the entry of that file as it is.)
    if (v.complete() || !current_->earlier_complete) entry.size = v.size();
    if (v.complete()) {
      entry.truncated = false;
      entry.repaired = !whole;
    }
    if (batch_.size() > waiting_before) {
      // Its fileCompleted comes when the batch is named.
      image_.close();
      folder_ = FsFd();
      if (batch_.size() >= kBatchFiles) settle_batch(events);
      return;
    }
  }
  events.emplace_back(event::FileCompleted{display_name_, entry.size, declared_, entry.truncated});
  image_.close();
  folder_ = FsFd();
}

void AssemblingStore::remove_part_files(const NamedFile& file, size_t except) {
  auto folder = placement_.open_folder(file.placed, false);
  if (!folder) return;
  for (size_t i = 0; i < file.versions.size(); ++i) {
    const VersionImage& v = file.versions[i].image;
    // A version whose image an earlier run left at the final name is not removed with it.
    if (i != except && !v.complete() && v.part_name() != file.placed.final_name()) {
      placement_.remove_part(folder->get(), v.part_name());
    }
  }
}

// Writes out the version that holds the most bytes, holes and all, unless a file already at
// the final name (from an earlier run) holds more. With earlier runs' state kept, the other
// versions stay beside it with their state, and a file complete on disk is never replaced by
// an incomplete version.
void AssemblingStore::settle(NamedFile& file, ExtractedFile& entry) {
  display_name_ = entry.name;
  auto folder = placement_.open_folder(file.placed, false);
  for (size_t i = 0; i < file.versions.size(); ++i) {
    if (file.versions[i].image.complete()) {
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
  const std::string& final_name = file.placed.final_name();
  const std::optional<uint64_t> existing = placement_.final_size(folder->get(), file.placed);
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
    if (file.versions[i].image.map().placed_bytes() >= file.versions[best].image.map().placed_bytes())
      best = i;
  }
  VersionImage& v = file.versions[best].image;
  const bool in_place = v.part_name() == final_name;
  // What the file at the final name really holds: an image written out with its holes is as long
  // as the whole file, so its length says nothing; the folder's ledger tells its holes.
  const uint64_t held = existing ? (file.held_known ? file.earlier_held : *existing) : 0;
  if (existing && !in_place && held >= v.map().placed_bytes()) {
    if (earlier_) {
      keep_state(file, folder->get());
    } else {
      remove_part_files(file, SIZE_MAX);
    }
    entry.size = *existing;
    entry.missing_bytes = v.size() > held ? v.size() - held : 0;
    return;
  }
  auto reopened = placement_.reopen_part(folder->get(), v.part_name(), v.identity());
  if (!reopened) {
    // The part file is gone or something else is at its name: the file stays incomplete, its
    // bytes unwritten, and nothing is written through whatever is there now.
    entry.size = 0;
    entry.missing_bytes = v.size();
    return;
  }
  const ImageFile image{std::move(*reopened)};
  // The file gets its whole length even when its end is a hole. On a file system without sparse
  // files that takes the room of the whole length: a file declared larger than the volume's room
  // fails alone, and keeps its part name with the bytes it has.
  if (auto cut = image.truncate(v.size()); !cut) {
    placement_.fail_file("write output file", entry.name, cut.error_value());
    entry.size = 0;
    entry.missing_bytes = v.size();
    return;
  }
  if (auto synced = image.sync(); !synced) {
    fail("flush output file", synced.error_value());
    return;
  }
  if (!in_place) {
    if (existing) ++counters_.promotions;
    if (auto settled = placement_.settle(folder->get(), v.part_name(), file.placed); !settled) {
      fail("finalize output file", settled.error_value());
      return;
    }
    v = moved_to(v, final_name);
    // A version that lay at the final name is gone with the file it was.
    for (size_t i = 0; i < file.versions.size();) {
      if (i != best && file.versions[i].image.part_name() == final_name) {
        file.versions.erase(file.versions.begin() + static_cast<ptrdiff_t>(i));
        if (i < best) --best;
      } else {
        ++i;
      }
    }
  }
  const VersionImage& w = file.versions[best].image;
  if (!earlier_) remove_part_files(file, best);
  entry.size = w.size();
  entry.missing_bytes = w.size() - w.map().placed_bytes();
  entry.missing_range_count = w.map().hole_count(w.size());
  entry.first_missing_ranges = w.map().first_holes(w.size(), kListedMissingRanges);
  if (earlier_) keep_state(file, folder->get());
}

std::vector<ExtractedFile> AssemblingStore::finish_files(const std::function<void()>& before_each_file) {
  // The files still waiting for their names get them first.
  settle_batch(late_events_);
  image_.close();
  folder_ = FsFd();
  current_ = nullptr;
  // No name is placed any more: the claims of every name of the broadcast go now, and each file's
  // state once it is settled and listed, so that the final lists take the room the store frees.
  placement_.forget_names();
  folder_list_.reserve(files_.size());
  for (size_t i = 0; i < files_.size(); ++i) {
    ExtractedFile& entry = files_[i];
    NamedFile& file = *listed_files_[i];
    // The entry's name only now: during the run each file's name is kept with the file alone.
    entry.name = file.placed.display_name;
    // A complete file too may have left the image of another, unfinished version behind.
    if (!placement_.has_pending_error()) {
      // Writing out an unfinished file may take a while on a slow stick: progress goes on.
      if (entry.truncated && before_each_file) before_each_file();
      settle(file, entry);
    }
    folder_list_.push_back(folder_entry(file, entry));
    const auto named = named_.find(entry.name);
    if (named != named_.end() && &named->second == &file) named_.erase(named);
  }
  std::vector<NamedFile*>().swap(listed_files_);
  std::sort(folder_list_.begin(), folder_list_.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return std::move(files_);
}

void AssemblingStore::look_back(NamedFile& file, int folder, std::vector<ExtractionEvent>& events) {
  const std::string& final_name = file.placed.final_name();
  if (const FolderFile* entry = earlier_->find(display_name_)) {
    // Only the file as an earlier run left it; one changed since is not the broadcast's any more.
    if (placement_.final_size(folder, file.placed) == entry->size) {
      if (entry->state == OnDisk::incomplete) {
        file.held_known = true;
        file.earlier_held = entry->size - std::min(entry->missing_bytes, entry->size);
      } else {
        file.earlier_complete = std::make_unique<FolderFile>(*entry);
      }
    }
  }
  const std::string state_name = state_name_of(final_name);
  auto bytes = read_state_file(folder, state_name);
  if (bytes && !*bytes) {
    // Waiting bytes without a state (a kill between the two) vouch for nothing.
    remove_state_file(folder, final_name + std::string(kKeptWaitingSuffix));
    return;
  }
  std::optional<StateRefusal> refused;
  std::vector<FileVersion> restored;
  std::vector<const std::vector<KeptWaiting>*> waiting_of;  // parallel to restored
  const std::string waiting_name = final_name + std::string(kKeptWaitingSuffix);
  if (!bytes) {
    refused = StateRefusal::corrupt;
  } else {
    auto payload = unseal_state(StateKind::file, **bytes, earlier_->key);
    std::optional<KeptFileState> state;
    if (const auto* why = std::get_if<StateRefusal>(&payload)) {
      refused = *why;
    } else if (!(state = decode_file_state(std::get<std::string>(payload))) ||
               state->versions.size() > kMaxVersions) {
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
      VersionImage::State v;
      v.size = kept.size;
      v.part_name = kept.part_name;
      v.identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
      for (const KeptStretch& st : kept.stretches) {
        if (st.standing > static_cast<uint8_t>(Standing::confirmed)) {
          refused = StateRefusal::corrupt;
          break;
        }
        v.stretches.push_back({st.start, st.end, static_cast<Standing>(st.standing), st.root, st.copy});
        top_copy = std::max({top_copy, st.root, st.copy});
      }
      for (const auto& [tag, value] : kept.evidence) {
        if (tag == kEvidenceCopies) v.copies = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
        if (tag == kEvidenceContested) v.contested = value != 0;
      }
      restored.push_back({VersionImage(v), {}});
      waiting_of.push_back(&kept.waiting);
    }
    // The runs that were waiting wait again, their bytes taken from the waiting file once its
    // digest, which the sealed state holds, vouches for them.
    if (!refused && state->waiting_bytes > 0) {
      UniqueFd waiting(
          ::openat(folder, waiting_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      auto digest =
          waiting ? file_digest(waiting.get(), state->waiting_bytes) : Result<StateDigest>(os_error(ENOENT));
      if (!digest || *digest != state->waiting_digest) refused = StateRefusal::not_vouched;
      // Into this run's spill file, where waiting runs' bytes wait (a run is one chunk at most).
      std::vector<uint8_t> run_bytes;
      for (size_t k = 0; !refused && k < restored.size(); ++k) {
        for (const KeptWaiting& w : *waiting_of[k]) {
          if (w.size == 0 || w.size > chunk_capacity_) continue;
          run_bytes.resize(static_cast<size_t>(w.size));
          if (::pread(waiting.get(), run_bytes.data(), run_bytes.size(), static_cast<off_t>(w.at)) !=
              static_cast<ssize_t>(run_bytes.size())) {
            continue;
          }
          auto spilled = spill_.append(run_bytes);
          if (!spilled) continue;
          WaitingRun run;
          run.copy = w.copy;
          run.epoch = w.epoch;
          run.estimate = w.estimate;
          run.below = w.below;
          run.above = w.above;
          run.size = w.size;
          run.image_at = w.estimate;
          run.spilled = {{0, w.size, *spilled}};
          restored[k].waiting.add(std::move(run));
          top_copy = std::max(top_copy, w.copy);
        }
      }
    }
    if (!refused) {
      // This run's copies are told apart from those of the runs before.
      copy_id_ = std::max(copy_id_, top_copy);
    }
  }
  if (refused) {
    set_state_aside(folder, state_name);
    remove_state_file(folder, waiting_name);
    std::vector<std::string> levels = file.placed.levels;
    levels.back() = state_name;
    events.emplace_back(event::StateRefused{join_levels(levels), std::string(refusal_text(*refused))});
    return;
  }
  file.versions = std::move(restored);
  file.continued = !file.versions.empty();
  // This run takes the state over: from now on it writes into the images, and a state left
  // behind by a kill would no longer vouch for them.
  remove_state_file(folder, state_name);
  remove_state_file(folder, waiting_name);
}

void AssemblingStore::keep_state(NamedFile& file, int folder) {
  if (!earlier_) return;
  const std::string state_name = state_name_of(file.placed.final_name());
  const std::string waiting_name = waiting_name_of(file.placed.final_name());
  KeptFileState state;
  state.name = file.placed.display_name;
  std::optional<StreamedStateFile> waiting;
  if (!file.any_complete()) {
    for (FileVersion& fv : file.versions) {
      const VersionImage::State v = fv.image.state();
      auto fd = placement_.reopen_part(folder, v.part_name, v.identity);
      if (!fd) continue;
      KeptVersion kept;
      kept.size = v.size;
      kept.part_name = v.part_name;
      kept.evidence = {{kEvidenceCopies, v.copies}, {kEvidenceContested, v.contested ? 1u : 0u}};
      for (const PlacementMap::Stretch& st : v.stretches) {
        if (!st.standing) continue;
        kept.stretches.push_back({st.start, st.end, static_cast<uint8_t>(*st.standing), st.root, st.copy});
      }
      auto digest = image_digest(fd->get(), kept.stretches);
      if (!digest) continue;
      kept.image_digest = *digest;
      // The runs still waiting go on waiting in the next run: their bytes, from the spill file,
      // into the waiting file beside the state. Only runs that may still confirm something (their
      // estimated place holds bytes not confirmed yet), newest first, and at most four times the
      // version's size: a run over confirmed bytes can prove nothing new, and the waiting file
      // must not grow without end (on a stick) while a file waits for the copies it lacks.
      const uint64_t kept_limit = 4 * v.size;
      uint64_t kept_bytes = 0;
      const ImageFile image{std::move(*fd)};
      const ImageReader read = [&image](uint64_t from, std::span<uint8_t> into) {
        return image.read_at(from, into);
      };
      const std::span<WaitingRun> runs = fv.waiting.runs();
      for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const WaitingRun& w = *it;
        if (w.size == 0 || w.size > chunk_capacity_ || w.estimate >= v.size ||
            kept_bytes + w.size > kept_limit)
          continue;
        const uint64_t end = std::min(v.size, w.estimate + w.size);
        bool useful = false;
        fv.image.map().each_stretch(w.estimate, end, [&useful](const PlacementMap::Stretch& st) {
          useful = st.standing != Standing::confirmed;
          return !useful;
        });
        if (!useful) continue;
        kept_bytes += w.size;
        if (!scratch_) scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kScratchSize);
        if (!waiting) {
          auto created = StreamedStateFile::create(folder, waiting_name);
          if (!created) break;
          waiting.emplace(std::move(*created));
        }
        const uint64_t at = waiting->size();
        // Its bytes as they wait: in the image where they filled holes, the rest in the spill file.
        bool copied = true;
        for (uint64_t from = 0; copied && from < w.size;) {
          const std::span<uint8_t> bytes(
              scratch_.get(), static_cast<size_t>(std::min<uint64_t>(kScratchSize, w.size - from)));
          copied = WaitingRuns::read_run(w, read, spill_, bytes, from) && waiting->append(bytes);
          from += bytes.size();
        }
        if (!copied) {
          waiting.reset();
          kept.waiting.clear();
          break;
        }
        kept.waiting.push_back(
            {at, w.copy, w.epoch, w.estimate, std::min(w.size, v.size - w.estimate), w.below, w.above});
      }
      std::reverse(kept.waiting.begin(), kept.waiting.end());  // back in stream order
      state.versions.push_back(std::move(kept));
    }
  }
  if (state.versions.empty()) {
    remove_state_file(folder, state_name);
    remove_state_file(folder, waiting_name);
    return;
  }
  bool have_waiting = false;
  for (const KeptVersion& v : state.versions) have_waiting = have_waiting || !v.waiting.empty();
  if (have_waiting && waiting) {
    state.waiting_bytes = waiting->size();
    auto digest = waiting->commit();
    if (digest) {
      state.waiting_digest = *digest;
    } else {
      for (KeptVersion& v : state.versions) v.waiting.clear();
      state.waiting_bytes = 0;
    }
  }
  if (state.waiting_bytes == 0) remove_state_file(folder, waiting_name);
  // Best effort: a state that cannot be written only means the next run starts this file again.
  (void)write_state_file(folder, state_name,
                         seal_state(StateKind::file, encode_file_state(state), earlier_->key));
}

FolderFile AssemblingStore::folder_entry(const NamedFile& file, const ExtractedFile& f) {
  const bool completed_now = file.any_complete();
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
  entry.from_earlier = !f.truncated && (completed_now ? file.continued : file.earlier_complete != nullptr);
  return entry;
}

}  // namespace zelvan
