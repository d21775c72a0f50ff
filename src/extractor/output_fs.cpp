/*
 * Carries out the output folder's operations as Linux system calls, handing errno back as an
 * Error. Descriptors leave as FsFd values that close through this object. Files opened by name in
 * a folder descriptor pass through regular_file, which takes ownership and then checks what was
 * opened. Transfers and syncs repeat when a signal interrupts them, but a short transfer goes back
 * to the caller, who must continue from the count.
 */
#include "extractor/output_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {
namespace {

// Device and inode identify a file together, since inode numbers repeat across file systems.
// Kind::link comes from lstat_path and stat_at, which do not follow links.
FsEntry entry_of(const struct stat& st) {
  FsEntry e;
  e.kind = S_ISDIR(st.st_mode)   ? FsEntry::Kind::folder
           : S_ISREG(st.st_mode) ? FsEntry::Kind::regular
           : S_ISLNK(st.st_mode) ? FsEntry::Kind::link
                                 : FsEntry::Kind::other;
  e.size = static_cast<uint64_t>(st.st_size);
  e.device = static_cast<uint64_t>(st.st_dev);
  e.inode = static_cast<uint64_t>(st.st_ino);
  return e;
}

// Takes the call's result directly, because another call in between could overwrite errno.
Result<void> done(int result) {
  if (result != 0) return os_error(errno);
  return ok();
}

// The descriptor back in blocking mode once it is known to be a regular file: opening it never
// waited, and nothing later should depend on the flag.
Result<FsFd> regular_file(int fd, const OutputFs& fs) {
  if (fd < 0) return os_error(errno);
  // Ownership comes before the checks, so each early return below closes the descriptor, after
  // errno has been read.
  FsFd owned(fd, fs);
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return os_error(EEXIST);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  return owned;
}

}  // namespace

Result<void> RealOutputFs::make_folder(const std::filesystem::path& path) const {
  return done(::mkdir(path.c_str(), 0777));
}

std::optional<FsEntry> RealOutputFs::stat_path(const std::filesystem::path& path) const {
  struct stat st;
  // Any failure gives nullopt, a refused path as well as a missing one, so an empty answer does
  // not prove the name free.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return entry_of(st);
}

std::optional<FsEntry> RealOutputFs::lstat_path(const std::filesystem::path& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return entry_of(st);
}

Result<FsFd> RealOutputFs::open_folder(const std::filesystem::path& path) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return FsFd(fd, *this);
}

Result<void> RealOutputFs::make_folder_at(int folder, const std::string& name) const {
  return done(::mkdirat(folder, name.c_str(), 0777));
}

Result<FsFd> RealOutputFs::open_folder_at(int folder, const std::string& name) const {
  // O_NOFOLLOW covers the last component of a path, so `name` has to be a single level for the
  // no-link rule to hold.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return FsFd(fd, *this);
}

std::optional<FsEntry> RealOutputFs::stat_at(int folder, const std::string& name) const {
  struct stat st;
  // AT_FDCWD is itself negative and would resolve the name from the working directory, so negative
  // folders are turned away before the call.
  if (folder < 0 || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return entry_of(st);
}

Result<void> RealOutputFs::remove_at(int folder, const std::string& name, bool as_folder) const {
  return done(::unlinkat(folder, name.c_str(), as_folder ? AT_REMOVEDIR : 0));
}

Result<void> RealOutputFs::rename_at(int folder, const std::string& from, const std::string& to) const {
  return done(::renameat(folder, from.c_str(), folder, to.c_str()));
}

Result<FsFd> RealOutputFs::create_file_at(int folder, const std::string& name) const {
  // With O_EXCL even a dangling link at the name gives EEXIST, so a returned descriptor belongs to
  // a file made by this call.
  return regular_file(
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666),
      *this);
}

Result<FsFd> RealOutputFs::open_file_at(int folder, const std::string& name) const {
  return regular_file(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), *this);
}

Result<FsFd> RealOutputFs::create_unnamed(const std::filesystem::path& path) const {
  // Any failure here, not just a missing feature, leads to the named attempt, whose errno is then
  // the one reported.
  int fd = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files (vfat on a USB stick): a name, removed at once.
    const std::filesystem::path named = path / (".zelvan-waiting-runs." + std::to_string(::getpid()));
    // Whatever is at the name is not ours (a run's own copy is removed as soon as it is made).
    (void)::unlink(named.c_str());
    // O_EXCL fails if something takes the name again after the unlink. Once the name is removed,
    // the open descriptor keeps the file alive until it is closed.
    fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    (void)::unlink(named.c_str());
  }
  return FsFd(fd, *this);
}

std::optional<FsEntry> RealOutputFs::stat_fd(int fd) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return entry_of(st);
}

Result<size_t> RealOutputFs::write(int fd, std::span<const uint8_t> bytes) const {
  while (true) {
    // EINTR means nothing was written, so the same bytes can be sent again; a partial write
    // returns its count instead.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<size_t> RealOutputFs::pwrite(int fd, std::span<const uint8_t> bytes, uint64_t offset) const {
  while (true) {
    // Leaves the file position alone, unlike write. An offset beyond off_t turns negative in the
    // cast and gets EINVAL.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<size_t> RealOutputFs::pread(int fd, std::span<uint8_t> into, uint64_t offset) const {
  while (true) {
    const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

// An override must set errno on failure as fsync does, because sync reads it to choose between
// retrying and failing.
int RealOutputFs::fsync_once(int fd) const { return ::fsync(fd); }

Result<void> RealOutputFs::sync(int fd) const {
  while (fsync_once(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return ok();
}

Result<void> RealOutputFs::sync_file_system(int fd) const {
  while (::syncfs(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return ok();
}

Result<void> RealOutputFs::truncate(int fd, uint64_t size) const {
  return done(::ftruncate(fd, static_cast<off_t>(size)));
}

// Offset 0 with length 0 means the whole file. Durability comes from sync, so the result is
// dropped.
void RealOutputFs::start_writeback(int fd) const { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

void RealOutputFs::close(int fd) const { ::close(fd); }

const OutputFs& real_output_fs() {
  // Lives until the program ends, as FsFd values hold a pointer to it.
  static const RealOutputFs fs;
  return fs;
}

const OutputFs& closed_fs() { return real_output_fs(); }

}  // namespace zelvan
