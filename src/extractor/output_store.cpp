#include "extractor/output_store.h"

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"

namespace zelvan {

OutputStore::OutputStore(std::filesystem::path output_dir, const OutputFs& fs, size_t buffer_size)
    : placement_(std::move(output_dir), fs),
      buffer_size_(std::max(buffer_size, kSmallestOutputBuffer)),
      to_part_([this](uint64_t at, std::span<const uint8_t> bytes) {
        auto written = writer_->write_at(at, bytes);
        if (!written) sink_error_ = written.error_value();
        return static_cast<bool>(written);
      }) {}

// An open part file keeps its name and gets its buffered bytes written, but is not synced:
// the run that owned it ended without finishing the file.
OutputStore::~OutputStore() { writer_.reset(); }

void OutputStore::clear_record() {
  match_.reset();
  writer_.reset();
  folder_ = FsFd();
  written_ = 0;
  damaged_ = false;
  unwritten_ = false;
  repeat_skip_ = false;
  kept_for_certain_ = true;
  to_beat_ = 0;
  stopped_ = false;
}

void OutputStore::keep_for_certain() {
  kept_for_certain_ = true;
  if (match_ && !write_out_match()) return;
  if (writer_) writer_->start_write_back(true);
}

void OutputStore::take_compared(std::span<const uint8_t> bytes) {
  if (!match_->take(bytes, to_part_)) fail_match();
}

bool OutputStore::write_out_match() {
  const bool done = match_->finish(to_part_) && match_->fill(to_part_) && to_part_(match_->taken(), {});
  if (!done) {
    fail_match();
    return false;
  }
  match_.reset();
  writer_->set_buffer(write_buffer());
  return true;
}

void OutputStore::fail_match() {
  const Error error = sink_error_ ? *sink_error_ : match_->read_error().value_or(os_error(EIO));
  sink_error_.reset();
  close_writer_after_error("write output file", error);
}

void OutputStore::stop_writing() {
  match_.reset();
  stopped_ = true;
  if (writer_) {
    writer_->discard_and_close();
    writer_.reset();
  }
}

void OutputStore::record_error(std::string_view action, const Error& error) {
  placement_.fail(action, placement_.display_name(), error);
}

std::span<uint8_t> OutputStore::write_buffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(buffer_size_);
  return {buffer_.get(), buffer_size_};
}

std::pair<std::span<uint8_t>, std::span<uint8_t>> OutputStore::buffers_for_match() {
  const std::span<uint8_t> buffer = write_buffer();
  if (buffer.size() >= 2 * kMatchWindowSize)
    return {buffer.first(buffer.size() - kMatchWindowSize), buffer.last(kMatchWindowSize)};
  if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(kMatchWindowSize);
  return {buffer, {window_.get(), kMatchWindowSize}};
}

ExtractedFile* OutputStore::find_entry(const std::string& name) {
  const auto found = file_index_.find(name);
  return found == file_index_.end() ? nullptr : &files_[found->second];
}

bool OutputStore::start_file(std::string_view decoded_name, uint64_t payload_size,
                             std::optional<StreamPosition>, std::vector<ExtractionEvent>& events) {
  match_.reset();
  writer_.reset();
  folder_ = FsFd();
  repeat_skip_ = false;
  written_ = 0;
  kept_for_certain_ = true;
  to_beat_ = 0;
  stopped_ = false;
  declared_ = payload_size;
  std::optional<PlacedFile> placed = placement_.place(decoded_name, payload_size, events, counters_);
  if (!placed) return false;
  file_ = std::move(*placed);

  if (const ExtractedFile* entry = find_entry(file_.display_name); entry && !entry->truncated) {
    repeat_skip_ = true;
    ++counters_.skipped_repeats;
    events.emplace_back(event::SkippedRepeat{file_.display_name, entry->size});
  } else {
    auto folder = placement_.open_folder(file_, /*create=*/true);
    if (!folder) {
      record_error("create output directory", folder.error_value());
      return false;
    }
    auto part = placement_.create_part(folder->get(), file_, 0);
    if (!part) {
      record_error("create output file", part.error_value());
      return false;
    }
    part_name_ = std::move(part->name);
    folder_ = std::move(*folder);
    writer_.emplace(std::move(part->fd), write_buffer());
    if (const std::optional<uint64_t> existing = placement_.final_size(folder_.get(), file_)) {
      kept_for_certain_ = false;
      to_beat_ = *existing;
      writer_->start_write_back(false);
      // Until it is sure to be kept, the copy is compared with the file it would replace, and
      // only the bytes that file lacks are written.
      if (auto kept = placement_.fs().open_file_at(folder_.get(), file_.final_name());
          kept && *existing > 0) {
        const auto [own, window] = buffers_for_match();
        writer_->set_buffer(own);
        match_.emplace(std::move(*kept), *existing, window);
      }
      // Data lost while the record's header or name came in damages it too.
      if (damaged_) mark_damaged();
    }
  }
  events.emplace_back(event::FileStarted{file_.display_name, payload_size});
  return true;
}

void OutputStore::append_to_writer(std::span<const uint8_t> bytes) {
  if (auto appended = writer_->append(bytes); !appended) {
    close_writer_after_error("write output file", appended.error_value());
  }
}

void OutputStore::close_writer_after_error(std::string_view action, const Error& error) {
  match_.reset();
  damaged_ = true;
  record_error(action, error);
  unwritten_ = true;
  writer_->discard_and_close();
  writer_.reset();
}

uint64_t OutputStore::size_of_repeated_file() const {
  const auto folder = placement_.open_folder(file_, false);
  if (!folder) return 0;
  return placement_.final_size(folder->get(), file_).value_or(0);
}

void OutputStore::finalize(RecordEnd, std::vector<ExtractionEvent>& events) {
  const OutputPlacement::FailuresAtExit failures{placement_, events, counters_};
  // Whether the folder keeps what it has: a truncated copy no longer than the file at the final
  // name. Decided before the part file is flushed, so that a copy that loses is neither flushed
  // nor synced, only deleted.
  std::optional<uint64_t> existing;
  if (!repeat_skip_) existing = placement_.final_size(folder_.get(), file_);
  const bool loses =
      !repeat_skip_ && !unwritten_ && existing && (written_ < declared_ || damaged_) && written_ <= *existing;
  if (writer_ && loses) {
    match_.reset();
    writer_->discard_and_close();
    writer_.reset();
  }
  // A compared copy that is kept all the same (it came whole): written out before its flush.
  if (match_) (void)write_out_match();
  if (writer_) {
    // A file whose bytes may never have reached the device is no more finished than one whose
    // flush failed: a failed sync is reported the same way rather than listed as complete.
    Result<void> done = writer_->flush();
    if (done) done = writer_->sync();
    if (done) {
      writer_.reset();
    } else {
      close_writer_after_error("flush output file", done.error_value());
    }
  }
  const std::string& name = file_.display_name;

  if (repeat_skip_) {
    events.emplace_back(event::FileCompleted{name, size_of_repeated_file(), declared_, false});
    return;
  }

  bool truncated = written_ < declared_ || damaged_;
  uint64_t size = 0;
  ExtractedFile* entry = find_entry(name);
  if (unwritten_) {
    // A write, flush or sync failed: the part file holds an unknown share of `written_`, so it
    // must neither replace nor remove what the folder already has. It stays under its part name
    // and the run ends with the error.
    size = existing.value_or(0);
    truncated = entry ? entry->truncated : true;
  } else if (loses || stopped_) {
    // (A stopped copy always loses, unless someone else shrank or removed the file it could not
    // beat meanwhile; its part file lacks bytes, so the folder keeps what it has then too.)
    placement_.remove_part(folder_.get(), part_name_);
    size = existing.value_or(0);
    // A file left by an earlier run is taken as incomplete.
    truncated = entry ? entry->truncated : true;
  } else {
    if (existing) {
      ++counters_.promotions;
      events.emplace_back(event::Promoted{name, *existing, written_, truncated});
    }
    if (auto settled = placement_.settle(folder_.get(), part_name_, file_); !settled) {
      record_error("finalize output file", settled.error_value());
    }
    size = placement_.final_size(folder_.get(), file_).value_or(written_);
    kept_declared_[name] = declared_;
  }

  if (entry) {
    entry->size = size;
    entry->truncated = truncated;
  } else {
    file_index_.emplace(name, files_.size());
    files_.push_back(ExtractedFile{name, size, truncated});
  }
  events.emplace_back(event::FileCompleted{name, size, declared_, truncated});
  folder_ = FsFd();
}

std::vector<FolderFile> OutputStore::take_folder_files() {
  std::vector<FolderFile> list;
  for (const ExtractedFile& f : files_) {
    FolderFile entry;
    entry.name = f.name;
    const auto declared = kept_declared_.find(f.name);
    entry.declared_size = declared != kept_declared_.end() ? declared->second : f.size;
    entry.size = f.size;
    entry.state = f.truncated ? OnDisk::incomplete : OnDisk::complete;
    if (f.truncated) {
      entry.missing_bytes = entry.declared_size > f.size ? entry.declared_size - f.size : 0;
      if (entry.missing_bytes > 0) {
        entry.missing_range_count = 1;
        entry.first_missing_ranges = {{f.size, entry.declared_size}};
      }
    }
    list.push_back(std::move(entry));
  }
  std::sort(list.begin(), list.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return list;
}

}  // namespace zelvan
