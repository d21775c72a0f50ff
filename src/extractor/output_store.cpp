#include "extractor/output_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "extractor/name_sanitizer.h"
#include "extractor/output_naming.h"

namespace zelvan {

// A level of the longest length the sanitiser leaves still has room for the part suffix within
// the 255 bytes of a file name.
static_assert(kMaxLevelBytes + kPartFileSuffix.size() == 255);

OutputStore::OutputStore(std::filesystem::path output_dir, const FileSyscalls& calls)
    : output_dir_(std::move(output_dir)), calls_(calls) {}

// An open part file keeps its name and gets its buffered bytes written, but is not synced:
// the run that owned it ended without finishing the file.
OutputStore::~OutputStore() { writer_.reset(); }

std::optional<Error> OutputStore::take_pending_error() {
  std::optional<Error> error = std::move(pending_error_);
  pending_error_.reset();
  return error;
}

void OutputStore::clear_record() {
  writer_.reset();
  folder_ = UniqueFd();
  written_ = 0;
  damaged_ = false;
  unwritten_ = false;
  repeat_skip_ = false;
}

void OutputStore::record_error(std::string_view action, const Error& error) {
  if (pending_error_) return;
  pending_error_ = output_error(action, display_name_, error);
}

std::span<uint8_t> OutputStore::write_buffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kOutputBufferSize);
  return {buffer_.get(), kOutputBufferSize};
}

ExtractedFile* OutputStore::find_entry(const std::string& name) {
  const auto found = file_index_.find(name);
  return found == file_index_.end() ? nullptr : &files_[found->second];
}

bool OutputStore::start_file(std::string_view decoded_name, uint64_t payload_size,
                             std::optional<StreamPosition>, std::vector<ExtractionEvent>& events) {
  levels_ = sanitize_name(decoded_name);
  if (levels_.empty()) levels_ = {"unnamed_" + std::to_string(++unnamed_counter_)};
  display_name_ = join_levels(levels_);
  writer_.reset();
  folder_ = UniqueFd();
  repeat_skip_ = false;
  written_ = 0;
  declared_ = payload_size;
  if (!stays_inside(levels_)) return false;
  const std::optional<PlacedName> placed = claims_.place(levels_);
  if (!placed) return false;
  if (placed->moved) {
    ++counters_.name_clashes;
    const std::string placed_as = join_levels(placed->levels);
    events.emplace_back(event::NameClash{display_name_, placed_as});
  }
  levels_ = placed->levels;
  display_name_ = join_levels(levels_);
  final_name_ = levels_.back();
  const std::span<const std::string> folder_levels(levels_.data(), levels_.size() - 1);

  if (const ExtractedFile* entry = find_entry(display_name_); entry && !entry->truncated) {
    repeat_skip_ = true;
    ++counters_.skipped_repeats;
    events.emplace_back(event::SkippedRepeat{display_name_, entry->size});
  } else {
    auto folder = open_folder(output_dir_, folder_levels, /*create=*/true);
    if (!folder) {
      record_error("create output directory", folder.error_value());
      return false;
    }
    auto part = create_new_file(folder->get(), final_name_ + std::string(kPartFileSuffix));
    if (!part) {
      record_error("create output file", part.error_value());
      return false;
    }
    part_name_ = std::move(part->name);
    folder_ = std::move(*folder);
    writer_.emplace(part->fd.release(), write_buffer(), calls_);
  }
  events.emplace_back(event::FileStarted{display_name_, payload_size});
  return true;
}

void OutputStore::append_to_writer(std::span<const uint8_t> bytes) {
  if (auto appended = writer_->append(bytes); !appended) {
    close_writer_after_error("write output file", appended.error_value());
  }
}

void OutputStore::close_writer_after_error(std::string_view action, const Error& error) {
  damaged_ = true;
  record_error(action, error);
  unwritten_ = true;
  writer_->discard_and_close();
  writer_.reset();
}

uint64_t OutputStore::size_of_repeated_file() const {
  const auto folder = open_folder(output_dir_, {levels_.data(), levels_.size() - 1}, false);
  if (!folder) return 0;
  return regular_file_size(folder->get(), final_name_).value_or(0);
}

void OutputStore::finalize(RecordEnd, std::vector<ExtractionEvent>& events) {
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

  if (repeat_skip_) {
    events.emplace_back(
        event::FileCompleted{display_name_, size_of_repeated_file(), declared_, false});
    return;
  }

  bool truncated = written_ < declared_ || damaged_;
  uint64_t size = 0;
  const std::optional<uint64_t> existing = regular_file_size(folder_.get(), final_name_);
  ExtractedFile* entry = find_entry(display_name_);
  if (unwritten_) {
    // A write, flush or sync failed: the part file holds an unknown share of `written_`, so it
    // must neither replace nor remove what the folder already has. It stays under its part name
    // and the run ends with the error.
    size = existing.value_or(0);
    truncated = entry ? entry->truncated : true;
  } else if (existing && truncated && written_ <= *existing) {
    (void)::unlinkat(folder_.get(), part_name_.c_str(), 0);
    size = *existing;
    // A file left by an earlier run is taken as incomplete.
    truncated = entry ? entry->truncated : true;
  } else {
    if (existing) {
      ++counters_.promotions;
      events.emplace_back(event::Promoted{display_name_, *existing, written_, truncated});
    }
    if (::renameat(folder_.get(), part_name_.c_str(), folder_.get(), final_name_.c_str()) != 0) {
      record_error("finalize output file", os_error(errno));
    }
    size = regular_file_size(folder_.get(), final_name_).value_or(written_);
  }

  if (entry) {
    entry->size = size;
    entry->truncated = truncated;
  } else {
    file_index_.emplace(display_name_, files_.size());
    files_.push_back(ExtractedFile{display_name_, size, truncated});
  }
  events.emplace_back(event::FileCompleted{display_name_, size, declared_, truncated});
  folder_ = UniqueFd();
}

}  // namespace zelvan
