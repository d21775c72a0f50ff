#include "extractor/name_claims.h"

#include "extractor/kept_state_names.h"
#include "extractor/name_sanitizer.h"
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

bool NameClaims::clashes(const std::string& path, bool as_file) const {
  if (as_file) {
    if (folders_.contains(path)) return true;
    if (part_owners_.contains(path)) return true;
    for (const std::string& owner : part_file_owners(path)) {
      if (files_.contains(owner)) return true;
    }
    return !files_.contains(path) && on_disk(fs_, output_dir_ / path) == OnDisk::folder;
  }
  if (files_.contains(path)) return true;
  return !folders_.contains(path) && on_disk(fs_, output_dir_ / path) == OnDisk::other;
}

std::optional<PlacedName> NameClaims::place(const std::vector<std::string>& levels) {
  const std::string name = join_levels(levels);
  if (const auto known = placed_.find(name); known != placed_.end()) {
    return PlacedName{known->second, false};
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
  for (size_t i = 0; i < paths.size(); ++i) {
    (i + 1 == paths.size() ? files_ : folders_).insert(paths[i]);
  }
  for (std::string& owner : part_file_owners(paths.back())) part_owners_.insert(std::move(owner));
  const bool moved = placed != levels;
  placed_.emplace(name, placed);
  return PlacedName{std::move(placed), moved};
}

}  // namespace zelvan
