#include "extractor/output_placement.h"

#include "extractor/name_sanitizer.h"
#include "extractor/output_naming.h"

namespace zelvan {

// A level of the longest length the sanitiser leaves still has room for the part suffix within
// the 255 bytes of a file name.
static_assert(kMaxLevelBytes + kPartFileSuffix.size() == 255);

OutputPlacement::OutputPlacement(std::filesystem::path output_dir, const OutputFs& fs)
    : output_dir_(std::move(output_dir)), fs_(fs), claims_(output_dir_, fs) {}

std::optional<PlacedFile> OutputPlacement::place(std::string_view decoded_name,
                                                 std::vector<ExtractionEvent>& events, RunCounters& counters) {
  std::vector<std::string> levels = sanitize_name(decoded_name);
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
  return file;
}

Result<FsFd> OutputPlacement::open_folder(const PlacedFile& file, bool create) const {
  return zelvan::open_folder(fs_, output_dir_, {file.levels.data(), file.levels.size() - 1}, create);
}

Result<NewFile> OutputPlacement::create_part(int folder, const PlacedFile& file, size_t version) const {
  return create_new_file(fs_, folder, part_file_name(file.final_name(), version));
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

void OutputPlacement::fail(std::string_view action, std::string_view display_name, const Error& error) {
  if (!pending_error_) pending_error_ = output_error(action, display_name, error);
}

}  // namespace zelvan
