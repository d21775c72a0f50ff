/*
 * Makes and opens the output folder by path, then works only relative to open descriptors:
 * open_folder steps down one level at a time, and the file functions take the descriptor it ends
 * with. create_new_file records the device and inode of what it made, and reopen_own_file compares
 * them later to tell whether the name still leads to that file. System call failures travel as
 * errno values, except in the two query functions at the end, which answer "nothing" instead.
 */
#include "extractor/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {
namespace {

// stat follows links, so a link to a folder counts as a folder here.
bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder itself, without trailing separators ("out/" names "out").
std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Returns 0 or an errno. The full path is tried first and parents only after ENOENT: for "a/b/c"
// with just "a" present, "c" fails, the recursion makes "a/b", and the second mkdir makes "c".
int make_folders(const std::filesystem::path& path) {
  if (path.empty() || ::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = without_trailing_separator(path.parent_path());
    // Ends the recursion where no higher parent is left, such as at the root, which is its own
    // parent.
    if (parent.empty() || parent == path) return error;
    if (const int parent_error = make_folders(parent); parent_error != 0) return parent_error;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  // mkdir also fails when the folder is already there, perhaps made by another process a moment
  // ago; that counts as success.
  return is_folder(path) ? 0 : error;
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& path) {
  if (const int error = make_folders(without_trailing_separator(path)); error != 0) {
    return os_error(error);
  }
  return ok();
}

Result<UniqueFd> open_folder(const std::filesystem::path& output_dir,
                             std::span<const std::string> levels, bool create) {
  if (create) {
    if (auto made = create_folders(output_dir); !made) return made.error_value();
  }
  UniqueFd folder(::open(output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return os_error(errno);
  for (size_t i = 0; i < levels.size(); ++i) {
    const char* level = levels[i].c_str();
    // EEXIST says nothing about what is there; the openat below accepts only a real folder.
    if (create && ::mkdirat(folder.get(), level, 0777) != 0 && errno != EEXIST) {
      return os_error(errno);
    }
    UniqueFd next(::openat(folder.get(), level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Saved because the fstatat below may overwrite errno.
      const int error = errno;
      if (error == ENOTDIR) {
        // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory"; say what it is.
        struct stat st;
        if (::fstatat(folder.get(), level, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return os_error(ELOOP);
        }
        // With levels "a" and "b", a plain file at "b" gives EEXIST and one at "a" gives ENOTDIR.
        return os_error(i + 1 == levels.size() ? EEXIST : ENOTDIR);
      }
      return os_error(error);
    }
    folder = std::move(next);
  }
  return folder;
}

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The descriptor back in blocking mode: a regular file ignores the flag, but nothing later should
// depend on that.
Result<UniqueFd> as_regular_file(UniqueFd fd, struct stat& st) {
  // fstat asks about the open descriptor, not the name, so a later swap of the name cannot affect
  // the check. The caller reads the file's identity from the same `st`.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return os_error(EEXIST);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  return fd;
}

Result<UniqueFd> create_exclusively(int folder_fd, const std::string& name) {
  // A few rounds, in case something is put back at the name between the removal and the open.
  int error = EEXIST;
  // Only EEXIST earns another round; a different error ends the loop at once.
  for (int round = 0; round < 3 && error == EEXIST; ++round) {
    // Unlinking a folder fails with one of these two errors, and AT_REMOVEDIR then removes it only
    // if it is empty. Other failures, such as a missing name, are left for the open to judge.
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
      (void)::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
    }
    UniqueFd fd(::openat(folder_fd, name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.valid()) return fd;
    error = errno;
  }
  return os_error(error);
}

}  // namespace

Result<NewFile> create_new_file(int folder_fd, const std::string& name) {
  Result<UniqueFd> created = create_exclusively(folder_fd, name);
  std::string used = name;
  // Other errors are returned without trying more names. Each prefix goes before the original
  // name, not the previous attempt, and the caller must go on with the name returned.
  for (int n = 1; n <= 7 && !created && created.error_value().os_error == EEXIST; ++n) {
    used = "~" + std::to_string(n) + name;
    created = create_exclusively(folder_fd, used);
  }
  if (!created) return created.error_value();
  struct stat st;
  auto file = as_regular_file(std::move(*created), st);
  if (!file) return file.error_value();
  return NewFile{std::move(*file), std::move(used), identity_of(st)};
}

Result<UniqueFd> reopen_own_file(int folder_fd, const std::string& name,
                                 const FileIdentity& identity) {
  // Without O_CREAT or O_TRUNC, a missing file is an error and existing content stays.
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  struct stat st;
  auto file = as_regular_file(std::move(fd), st);
  if (!file) return file.error_value();
  if (identity_of(st) != identity) return os_error(ESTALE);
  return file;
}

EntryKind entry_kind(int folder_fd, const std::string& name) {
  struct stat st;
  // A failed lookup of whatever cause reads as none.
  if (folder_fd < 0 || ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::none;
  }
  return S_ISDIR(st.st_mode) ? EntryKind::folder : EntryKind::other;
}

std::optional<uint64_t> regular_file_size(int folder_fd, const std::string& name) {
  struct stat st;
  if (folder_fd < 0 || ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // An empty file gives 0, which differs from no value.
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace zelvan
