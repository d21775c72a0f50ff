#include "extractor/name_claims.h"

#include "extractor/kept_state_names.h"
#include "extractor/name_sanitizer.h"
#include "extractor/output_fs_rules.h"
#include "extractor/output_naming.h"

namespace zelvan {
namespace {

// Each try gives a name never seen before, so a handful are enough unless someone planted them.
constexpr int kTries = 8;

enum class OnDisk { nothing, folder, other };

OnDisk on_disk(const OutputFs& fs, const std::filesystem::path& path) {
  const auto entry = fs.lstat_path(path);
  if (!entry) return OnDisk::nothing;
  return entry->kind == FsEntry::Kind::folder ? OnDisk::folder : OnDisk::other;
}

}  // namespace

NameClaims::NameClaims(std::filesystem::path output_dir, const OutputFs& fs, bool folds_case, size_t versions)
    : output_dir_(std::move(output_dir)), fs_(fs), folds_case_(folds_case), versions_(versions) {
  // Taken by a path no record can have (a sanitised name holds no NUL): any record of that name
  // clashes with it.
  files_.insert(key(std::string(kReportFileName)));
  other_paths_.emplace(key(std::string(kReportFileName)), std::string("\0report", 7));
}

std::string NameClaims::key(const std::string& path) const { return folds_case_ ? fold_case(path) : path; }

bool NameClaims::file_taken(const std::string& path) const {
  return folds_case_ ? files_.contains(fold_case(path)) : files_.contains(path);
}

bool NameClaims::clashes(const std::string& path, bool as_file) const {
  // Most file systems tell paths apart as they are: the path is its own key, not copied.
  const std::string folded = folds_case_ ? fold_case(path) : std::string();
  const std::string& k = folds_case_ ? folded : path;
  if (as_file) {
    if (folders_.contains(k)) return true;
    if (part_owners_.contains(k)) return true;
    for (const std::string& owner : part_file_owners(path)) {
      if (file_taken(owner)) return true;
    }
    // The same file again is no clash; its case twin on a file system that folds case is.
    if (files_.contains(k)) {
      const auto other = other_paths_.find(k);
      return (other == other_paths_.end() ? k : other->second) != path;
    }
    if (versions_ > 1) {
      // "a.txt.2" is assembled in "a.txt.2.zelvan-part", which is also the second version of
      // "a.txt": either way round, the later file clashes.
      for (const std::string& owner : part_file_owners(path + std::string(kPartFileSuffix))) {
        if (owner != path && file_taken(owner)) return true;
      }
      std::string numbered = path + ".";  // "<path>.<n>", one string for every n
      const size_t stem = numbered.size();
      for (size_t n = 2; n <= versions_; ++n) {
        numbered.resize(stem);
        numbered += std::to_string(n);
        if (file_taken(numbered)) return true;
      }
    }
    return on_disk(fs_, output_dir_ / path) == OnDisk::folder;
  }
  if (files_.contains(k)) return true;
  return !folders_.contains(k) && on_disk(fs_, output_dir_ / path) == OnDisk::other;
}

std::optional<PlacedName> NameClaims::place(const std::vector<std::string>& levels) {
  const std::string name = join_levels(levels);
  if (placed_.contains(name)) {
    const auto moved = moved_.find(name);
    return PlacedName{moved == moved_.end() ? levels : moved->second, false};
  }
  std::vector<std::string> placed = levels;
  // The names of what the engine keeps beside the files between runs are its own: a file of the
  // broadcast named so gets "_" at its end.
  if (is_kept_state_name(placed.back())) placed.back() += "_";
  std::vector<std::string> paths;  // the path of each level
  std::string path;
  for (size_t i = 0; i < placed.size(); ++i) {
    const bool as_file = i + 1 == placed.size();
    std::string candidate;
    int tries = 0;
    for (;; ++tries) {
      candidate = path.empty() ? placed[i] : path + "/" + placed[i];
      if (!clashes(candidate, as_file)) break;
      if (tries == kTries) return std::nullopt;
      placed[i] = clash_free_level(placed[i]);
    }
    path = std::move(candidate);
    paths.push_back(path);
  }
  for (size_t i = 0; i + 1 < paths.size(); ++i) folders_.insert(key(paths[i]));
  // The path itself only where it differs from its key (a folded one): not every name twice.
  std::string file_key = key(paths.back());
  if (file_key != paths.back()) other_paths_.emplace(file_key, paths.back());
  files_.insert(std::move(file_key));
  for (const std::string& owner : part_file_owners(paths.back())) part_owners_.insert(key(owner));
  const bool moved = placed != levels;
  if (moved) moved_.emplace(name, placed);
  placed_.insert(name);
  return PlacedName{std::move(placed), moved};
}

void NameClaims::redirect(const std::string& display_name, std::vector<std::string> levels) {
  for (const std::string& name : placed_) {
    const auto moved = moved_.find(name);
    if ((moved == moved_.end() ? name : join_levels(moved->second)) == display_name) moved_[name] = levels;
  }
}

void NameClaims::forget() {
  decltype(placed_)().swap(placed_);
  decltype(moved_)().swap(moved_);
  decltype(files_)().swap(files_);
  decltype(other_paths_)().swap(other_paths_);
  decltype(folders_)().swap(folders_);
  decltype(part_owners_)().swap(part_owners_);
}

}  // namespace zelvan
