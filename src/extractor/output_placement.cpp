/*
 * Turns a record's decoded name into a claimed path below the output folder and carries the file's
 * part file from creation to its final name or removal. A store calls place() first, then passes
 * the PlacedFile it returns to open_folder(), create_part() and settle(), which work relative to
 * the opened folder. Errors split two ways in fail(): those of one file queue in file_failures_
 * until take_file_failures() hands them over, while the first that concerns the whole folder stays
 * in pending_error_. The last display name and the folder's identity are state kept between calls.
 */
#include "extractor/output_placement.h"

#include <cerrno>

#include "extractor/name_sanitizer.h"
#include "extractor/output_naming.h"

namespace zelvan {

// A level of the longest length the sanitiser leaves still has room for the part suffix within
// the 255 bytes of a file name.
static_assert(kMaxLevelBytes + kPartFileSuffix.size() == 255);

// The parameter is moved from first, so the later initialisers read the member output_dir_. They
// rely on the declaration order of the members: rules_ needs output_dir_, and claims_ needs both.
OutputPlacement::OutputPlacement(std::filesystem::path output_dir, const OutputFs& fs, size_t versions)
    : output_dir_(std::move(output_dir)),
      fs_(fs),
      rules_(fs.rules(output_dir_)),
      claims_(output_dir_, fs, rules_.folds_case, versions) {}

void OutputPlacement::take_file_failures(std::vector<ExtractionEvent>& events, RunCounters& counters) {
  // The queue holds only NameClash and FileFailed events, so whatever is not a clash counts as a
  // failed file. Clearing the queue afterwards keeps an event from being counted twice.
  for (ExtractionEvent& e : file_failures_) {
    if (std::holds_alternative<event::NameClash>(e)) {
      ++counters.name_clashes;
    } else {
      ++counters.failed_files;
    }
    events.push_back(std::move(e));
  }
  file_failures_.clear();
}

std::optional<PlacedFile> OutputPlacement::place(std::string_view decoded_name, uint64_t payload_size,
                                                 std::vector<ExtractionEvent>& events,
                                                 RunCounters& counters) {
  take_file_failures(events, counters);
  std::vector<std::string> levels = sanitize_name(decoded_name);
  // The counter moves only for names with nothing left, so the first two such records become
  // "unnamed_1" and "unnamed_2", whatever came between them.
  if (levels.empty()) levels = {"unnamed_" + std::to_string(++unnamed_counter_)};
  display_name_ = join_levels(levels);
  if (!stays_inside(levels)) return std::nullopt;
  std::optional<PlacedName> placed = claims_.place(levels);
  if (!placed) return std::nullopt;
  PlacedFile file{std::move(placed->levels), {}};
  file.display_name = join_levels(file.levels);
  if (placed->moved) {
    ++counters.name_clashes;
    events.emplace_back(event::NameClash{display_name_, file.display_name});
  }
  display_name_ = file.display_name;
  if (!file_size_fits(payload_size, rules_)) {
    // Queued and handed over at once, so the failure is counted and reported within this call,
    // after any nameClash for the same file.
    file_failures_.push_back(event::FileFailed{
        display_name_,
        file_failure_message("create output file", display_name_, too_large_message(payload_size, rules_))});
    take_file_failures(events, counters);
    return std::nullopt;
  }
  return file;
}

Result<void> OutputPlacement::check_folder_identity() const {
  // Before the first successful opening there is nothing to compare with, so the check passes.
  if (!folder_identity_) return ok();
  const auto now = fs_.stat_path(output_dir_);
  if (now && now->kind == FsEntry::Kind::folder && now->device == folder_identity_->device &&
      now->inode == folder_identity_->inode) {
    return ok();
  }
  return Error{"the output folder was removed or replaced during the run", ESTALE};
}

Result<FsFd> OutputPlacement::open_folder(const PlacedFile& file, bool create) const {
  if (auto same = check_folder_identity(); !same) return same.error_value();
  // The last level is the file name and is left out: "docs/readme.txt" opens "docs", and a
  // single-level name passes no levels, which means the output folder itself.
  auto folder = zelvan::open_folder(fs_, output_dir_, {file.levels.data(), file.levels.size() - 1}, create);
  if (folder && !folder_identity_) {
    if (const auto root = fs_.stat_path(output_dir_))
      folder_identity_ = FileIdentity{root->device, root->inode};
  }
  return folder;
}

Result<NewFile> OutputPlacement::create_part(int folder, PlacedFile& file, size_t version) {
  auto made = create_new_file(fs_, folder, part_file_name(file.final_name(), version));
  if (made) return made;
  const int refused = made.error_value().os_error;
  if (refused != EPERM && refused != EINVAL && refused != EILSEQ && refused != ENAMETOOLONG) return made;
  std::vector<std::string> levels = file.levels;
  levels.back() = ascii_level(levels.back());
  // The name was ASCII already, so a second try would be refused in the same way.
  if (levels.back() == file.final_name()) return made;
  const std::optional<PlacedName> placed = claims_.place(levels);
  if (!placed) return made;
  auto again = create_new_file(fs_, folder, part_file_name(placed->levels.back(), version));
  // When the second try fails too, the caller gets the first error and `file` still has its old
  // name.
  if (!again) return made;
  const std::string old_name = file.display_name;
  claims_.redirect(old_name, placed->levels);
  file.levels = placed->levels;
  file.display_name = join_levels(file.levels);
  display_name_ = file.display_name;
  // There is no event list here, so the clash waits in the queue and is counted when it is handed
  // over.
  file_failures_.push_back(event::NameClash{old_name, file.display_name});
  return again;
}

Result<FsFd> OutputPlacement::reopen_part(int folder, const std::string& part_name,
                                          const FileIdentity& identity) const {
  return reopen_own_file(fs_, folder, part_name, identity);
}

Result<void> OutputPlacement::settle(int folder, const std::string& part_name, const PlacedFile& file) const {
  return fs_.rename_at(folder, part_name, file.final_name());
}

void OutputPlacement::remove_part(int folder, const std::string& part_name) const {
  (void)fs_.remove_at(folder, part_name, false);
}

std::optional<uint64_t> OutputPlacement::final_size(int folder, const PlacedFile& file) const {
  if (folder < 0) return std::nullopt;
  return regular_file_size(fs_, folder, file.final_name());
}

void OutputPlacement::fail_file(std::string_view action, std::string_view display_name, const Error& error) {
  file_failures_.push_back(event::FileFailed{std::string(display_name),
                                             file_failure_message(action, display_name, error.message)});
}

bool OutputPlacement::output_folder_there() const {
  const auto entry = fs_.stat_path(output_dir_);
  return entry && entry->kind == FsEntry::Kind::folder;
}

void OutputPlacement::fail(std::string_view action, std::string_view display_name, const Error& error) {
  // An error about this file alone (its name refused, its own folder) is its own failure, unless
  // the output folder itself is not there: it could not be made (under a file, where nothing may
  // be made), or it went with its stick. Then every file would fail alike.
  if (!ends_the_run(error.os_error) && output_folder_there()) return fail_file(action, display_name, error);
  // Later errors of the whole folder are dropped while one is pending.
  if (!pending_error_) pending_error_ = output_error(action, display_name, error);
}

}  // namespace zelvan
