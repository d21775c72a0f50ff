#include "extractor/assembling_store.h"

#include <algorithm>
#include <cstring>

#include "extractor/content_alignment.h"

namespace zelvan {
namespace {

// Bytes of a run after a loss of unknown size collected before its place is looked for: enough
// for four probes spread over it, few enough to place most of a run by content.
constexpr size_t kAlignAfter = 4096;
// More versions of one name than this are not kept apart; further copies only count.
constexpr size_t kMaxVersions = 8;

}  // namespace

AssemblingStore::AssemblingStore(std::filesystem::path output_dir, const OutputFs& fs)
    : placement_(output_dir, fs), spill_(output_dir, fs) {}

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
    files_.push_back(ExtractedFile{display_name_, 0, true});
    listed_files_.push_back(&file);
  }
  return files_[file.list_index];
}

bool AssemblingStore::start_file(std::string_view decoded_name, uint64_t payload_size,
                                 std::optional<StreamPosition> body_at,
                                 std::vector<ExtractionEvent>& events) {
  clear_record();
  declared_ = payload_size;
  std::optional<PlacedFile> placed = placement_.place(decoded_name, events, counters_);
  display_name_ = placement_.display_name();
  if (!placed) return false;

  NamedFile& file = named_[display_name_];
  if (file.placed.levels.empty()) file.placed = std::move(*placed);
  copy_id_ += 1;
  footing_ = CopyFooting(body_at, copy_id_);
  if (file.listed && !files_[file.list_index].truncated) {
    // Read past, and ended with its own fileCompleted like every copy.
    current_ = &file;
    repeat_skip_ = true;
    ++counters_.skipped_repeats;
    events.emplace_back(event::SkippedRepeat{display_name_, files_[file.list_index].size});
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
    chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
    scratch_ = std::make_unique_for_overwrite<uint8_t[]>(kChunkSize);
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
    const size_t take = std::min(bytes.size(), kChunkSize - chunk_size_);
    std::memcpy(chunk_.get() + chunk_size_, bytes.data(), take);
    chunk_size_ += take;
    footing_.advance(take);
    bytes = bytes.subspan(take);
    if (chunk_size_ == kChunkSize) place_chunk(true);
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
                                footing_.window(chunk_at_, chunk_size_), copy_id_);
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
    if ((versions_left_ >> i & 1) != 0 || other.size() != declared_ || other.contested() || other.complete()) {
      continue;
    }
    auto reopened = placement_.reopen_part(folder_.get(), other.part_name(), other.identity());
    if (!reopened) continue;
    const ImageFile theirs{std::move(*reopened)};
    auto agrees = other.agrees_with(theirs, held, from);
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
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunkSize, h.end - at));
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

std::optional<WaitingRun> AssemblingStore::wait_for_later_copies(uint64_t at, std::span<const uint8_t> bytes) {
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
    auto spilled = spill_.append(bytes.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from)));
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
  for (const PlacementMap::Stretch& s : v.map().stretches(at, in_file)) {
    if (!s.standing) continue;
    const std::span<uint8_t> there = scratch().first(static_cast<size_t>(s.end - s.start));
    if (auto r = image_.read_at(s.start, there); !r) {
      fail("write output file", r.error_value());
      return std::nullopt;
    }
    if (std::memcmp(there.data(), bytes.data() + (s.start - at), there.size()) == 0) continue;
    if (!spill(s.start, s.end)) return std::nullopt;
  }
  if (!spill(in_file, end)) return std::nullopt;
  w.copy = copy_id_;
  w.epoch = footing_.epoch();
  w.estimate = at;
  w.below = footing_.below();
  w.above = footing_.above();
  w.link = footing_.link();
  w.size = bytes.size();
  return w;
}

Result<void> AssemblingStore::spill_whole(WaitingRun& w) {
  if (w.size == 0 || (w.spilled.size() == 1 && w.spilled[0].size == w.size)) return ok();
  const std::span<uint8_t> bytes = scratch().first(static_cast<size_t>(w.size));
  if (auto r = WaitingRuns::read_run(w, image_reader(), spill_, bytes); !r) return r;
  auto at = spill_.append(bytes);
  if (!at) return at.error_value();
  w.spilled = {{0, w.size, *at}};
  return ok();
}

Result<void> AssemblingStore::save_waiting_runs(FileVersion& fv, uint64_t at, std::span<const uint8_t> bytes) {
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
      const std::span<uint8_t> theirs = scratch().first(static_cast<size_t>(to - from));
      read = image_.read_at(from, theirs);
      differs = read && std::memcmp(theirs.data(), bytes.data() + (from - at), theirs.size()) != 0;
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
  auto placed = v.waiting.place(v.image.map(), image_reader(), v.image.size(), spill_, {chunk_.get(), kChunkSize},
                                progress, place_run);
  if (!placed) fail("write output file", placed.error_value());
}

void AssemblingStore::complete_version(VersionImage& v, bool repaired,
                                       std::vector<ExtractionEvent>& events) {
  if (auto synced = image_.sync(); !synced) {
    fail("flush output file", synced.error_value());
    return;
  }
  if (const auto existing = placement_.final_size(folder_.get(), current_->placed)) {
    ++counters_.promotions;
    events.emplace_back(event::Promoted{display_name_, *existing, v.size(), false});
  }
  if (auto settled = placement_.settle(folder_.get(), v.part_name(), current_->placed); !settled) {
    fail("finalize output file", settled.error_value());
    return;
  }
  v.mark_complete();
  version().waiting.clear();
  if (repaired) events.emplace_back(event::FileRepaired{display_name_, v.size(), v.copies()});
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
    FileVersion& fv = version();
    VersionImage& v = fv.image;
    if (!fv.waiting.empty() && !failed_) place_waiting_runs(fv);
    const bool whole = footing_.first_run() && !damaged_ && end == RecordEnd::complete &&
                       footing_.written() == declared_;
    if (whole && !v.complete()) v.confirm_whole();
    if (trace_.contributed() || whole) v.count_copy();
    if (!failed_ && v.completable(whole)) complete_version(v, !whole, events);
    entry.size = v.size();
    if (v.complete()) {
      entry.truncated = false;
      entry.repaired = !whole;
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
    if (i != except && !v.complete()) placement_.remove_part(folder->get(), v.part_name());
  }
}

// Writes out the version that holds the most bytes, holes and all, unless a file already at
// the final name (from an earlier run) holds more.
void AssemblingStore::settle(NamedFile& file, ExtractedFile& entry) {
  for (size_t i = 0; i < file.versions.size(); ++i) {
    if (file.versions[i].image.complete()) {
      remove_part_files(file, i);
      return;
    }
  }
  if (file.versions.empty()) return;
  size_t best = 0;
  for (size_t i = 1; i < file.versions.size(); ++i) {
    if (file.versions[i].image.map().placed_bytes() >= file.versions[best].image.map().placed_bytes()) best = i;
  }
  const VersionImage& v = file.versions[best].image;
  display_name_ = entry.name;
  auto folder = placement_.open_folder(file.placed, false);
  if (!folder) {
    fail("create output directory", folder.error_value());
    return;
  }
  const std::optional<uint64_t> existing = placement_.final_size(folder->get(), file.placed);
  if (existing && *existing >= v.map().placed_bytes()) {
    remove_part_files(file, SIZE_MAX);
    entry.size = *existing;
    entry.missing_bytes = v.size() > *existing ? v.size() - *existing : 0;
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
  // The file gets its whole length even when its end is a hole.
  if (auto cut = image.truncate(v.size()); !cut) {
    fail("write output file", cut.error_value());
    return;
  }
  if (auto synced = image.sync(); !synced) {
    fail("flush output file", synced.error_value());
    return;
  }
  if (existing) ++counters_.promotions;
  if (auto settled = placement_.settle(folder->get(), v.part_name(), file.placed); !settled) {
    fail("finalize output file", settled.error_value());
    return;
  }
  remove_part_files(file, best);
  entry.size = v.size();
  entry.missing_bytes = v.size() - v.map().placed_bytes();
  entry.missing_range_count = v.map().hole_count(v.size());
  entry.first_missing_ranges = v.map().first_holes(v.size(), kListedMissingRanges);
}

std::vector<ExtractedFile> AssemblingStore::finish_files(const std::function<void()>& before_each_file) {
  image_.close();
  folder_ = FsFd();
  // A complete file too may have left the image of another, unfinished version behind.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (placement_.has_pending_error()) break;
    // Writing out an unfinished file may take a while on a slow stick: progress goes on.
    if (files_[i].truncated && before_each_file) before_each_file();
    settle(*listed_files_[i], files_[i]);
  }
  return files_;
}

}  // namespace zelvan
