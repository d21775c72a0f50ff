/*
 * Makes and opens the folders that receive output, and creates, reopens and looks up files in them
 * by name. A folder is reached level by level, and its descriptor is then what the file functions
 * work from. A new file's device and inode are recorded when it is created, and reopening compares
 * them to tell whether the name still leads to the same file. Failures come back as errno values,
 * which several steps use to choose what to do next.
 */
#include "extractor/output_folder.h"

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {
namespace {

bool is_folder(const OutputFs& fs, const std::filesystem::path& path) {
  const auto entry = fs.stat_path(path);
  return entry && entry->kind == FsEntry::Kind::folder;
}

// The folder itself, without trailing separators ("out/" names "out").
std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Tries the deepest folder first and climbs only on ENOENT, so an existing parent costs nothing.
// With only "a" present, "a/b/c" fails, the call for "a/b" makes that, and "a/b/c" is tried again.
// Returns 0 or an errno.
int make_folders(const OutputFs& fs, const std::filesystem::path& path) {
  if (path.empty()) return 0;
  auto made = fs.make_folder(path);
  if (made) return 0;
  int error = made.error_value().os_error;
  if (error == ENOENT) {
    const std::filesystem::path parent = without_trailing_separator(path.parent_path());
    // Ends the recursion: a single relative name has an empty parent, and a root is its own
    // parent.
    if (parent.empty() || parent == path) return error;
    if (const int parent_error = make_folders(fs, parent); parent_error != 0) return parent_error;
    made = fs.make_folder(path);
    if (made) return 0;
    error = made.error_value().os_error;
  }
  // A folder that is already there counts as success whatever errno the mkdir gave; otherwise that
  // errno is the answer.
  return is_folder(fs, path) ? 0 : error;
}

}  // namespace

Result<void> create_folders(const OutputFs& fs, const std::filesystem::path& path) {
  if (const int error = make_folders(fs, without_trailing_separator(path)); error != 0) {
    return os_error(error);
  }
  return ok();
}

Result<FsFd> open_folder(const OutputFs& fs, const std::filesystem::path& output_dir,
                         std::span<const std::string> levels, bool create) {
  if (create) {
    if (auto made = create_folders(fs, output_dir); !made) return made.error_value();
  }
  auto opened = fs.open_folder(output_dir);
  if (!opened) return opened.error_value();
  FsFd folder = std::move(*opened);
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::string& level = levels[i];
    if (create) {
      // EEXIST says only that something has the name; the open below decides whether it is a
      // folder.
      if (auto made = fs.make_folder_at(folder.get(), level);
          !made && made.error_value().os_error != EEXIST) {
        return made.error_value();
      }
    }
    auto next = fs.open_folder_at(folder.get(), level);
    if (!next) {
      const int error = next.error_value().os_error;
      if (error == ENOTDIR) {
        // Opening without following reports a link as "not a directory"; say what it is.
        const auto entry = fs.stat_at(folder.get(), level);
        if (entry && entry->kind == FsEntry::Kind::link) return os_error(ELOOP);
        // With levels "a" and "b", a plain file at "a" gives ENOTDIR and one at "b" gives EEXIST.
        return os_error(i + 1 == levels.size() ? EEXIST : ENOTDIR);
      }
      return next.error_value();
    }
    folder = std::move(*next);
  }
  return folder;
}

namespace {

Result<FsFd> create_exclusively(const OutputFs& fs, int folder_fd, const std::string& name) {
  // A few rounds, in case something is put back at the name between the removal and the open.
  int error = EEXIST;
  for (int round = 0; round < 3 && error == EEXIST; ++round) {
    // A failed removal is not reported here, since the exclusive create that follows shows whether
    // the name is free. EISDIR and EPERM are what unlink gives for a folder, so those two lead to
    // a second try as a folder.
    if (auto removed = fs.remove_at(folder_fd, name, false); !removed) {
      const int why = removed.error_value().os_error;
      if (why == EISDIR || why == EPERM) (void)fs.remove_at(folder_fd, name, true);
    }
    auto created = fs.create_file_at(folder_fd, name);
    if (created) return created;
    error = created.error_value().os_error;
    // Only a name still taken is worth another round; any other error would come back the same way
    // and is returned at once.
    if (error != EEXIST) return created;
  }
  return os_error(error);
}

}  // namespace

Result<NewFile> create_new_file(const OutputFs& fs, int folder_fd, const std::string& name) {
  Result<FsFd> created = create_exclusively(fs, folder_fd, name);
  std::string used = name;
  for (int n = 1; n <= 7 && !created && created.error_value().os_error == EEXIST; ++n) {
    // The mark goes in front so that the name keeps its ending, by which part files are
    // recognised: "a.ts.zelvan-part" becomes "~1a.ts.zelvan-part".
    used = "~" + std::to_string(n) + name;
    created = create_exclusively(fs, folder_fd, used);
  }
  if (!created) return created.error_value();
  // The identity is read from the open descriptor, not the name, so it belongs to the created file
  // even if the name has since been given to something else.
  const auto entry = fs.stat_fd(created->get());
  if (!entry) return os_error(EIO);
  return NewFile{std::move(*created), std::move(used), FileIdentity{entry->device, entry->inode}};
}

Result<FsFd> reopen_own_file(const OutputFs& fs, int folder_fd, const std::string& name,
                             const FileIdentity& identity) {
  auto opened = fs.open_file_at(folder_fd, name);
  if (!opened) return opened.error_value();
  const auto entry = fs.stat_fd(opened->get());
  // Checked after opening and on the descriptor, so what is compared is the very file the caller
  // receives. A failed stat also counts as a mismatch.
  if (!entry || (FileIdentity{entry->device, entry->inode} != identity)) return os_error(ESTALE);
  return opened;
}

EntryKind entry_kind(const OutputFs& fs, int folder_fd, const std::string& name) {
  const auto entry = fs.stat_at(folder_fd, name);
  // Any failed stat gives none, not just a missing name.
  if (!entry) return EntryKind::none;
  return entry->kind == FsEntry::Kind::folder ? EntryKind::folder : EntryKind::other;
}

std::optional<uint64_t> regular_file_size(const OutputFs& fs, int folder_fd, const std::string& name) {
  const auto entry = fs.stat_at(folder_fd, name);
  if (!entry || entry->kind != FsEntry::Kind::regular) return std::nullopt;
  // An empty file gives 0, which is distinct from nothing.
  return entry->size;
}

}  // namespace zelvan
