// OutputFs: every call the engine makes to the file system of the output folder, behind one
// interface, so that tests (and the fuzz targets) can run the stores on an in-memory file system
// that fails any call at any point (tests/support/memory_fs.h), and the real one is a thin layer
// over the system calls.
//
// The calls are those the output needs and no more, each with the flags the output relies on
// fixed in its contract (no link is ever followed below the output folder, a part file is always
// created new). Descriptors are FsFd values, closed through the file system that opened them.
// Errors are Result values carrying the errno (os_error), so the messages the user sees are the
// system's texts whichever file system answered.
//
//   const OutputFs& fs = real_output_fs();
//   auto folder = fs.open_folder("/media/stick/out");
//   auto part = fs.create_file_at(folder->get(), "a.txt.zelvan-part");
//   fs.pwrite(part->get(), bytes, 0);
//
// Threading: the real file system holds no state; a fake belongs to its test.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/result.h"
#include "extractor/output_fs_rules.h"

namespace zelvan {

class OutputFs;
// What a descriptor that was never opened answers: the real calls, which fail with EBADF on -1.
const OutputFs& closed_fs();

// Sole owner of one descriptor of an OutputFs, closed through it when the owner ends.
class FsFd {
 public:
  FsFd() = default;
  FsFd(int fd, const OutputFs& fs) : fd_(fd), fs_(&fs) {}
  FsFd(FsFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)), fs_(other.fs_) {}
  FsFd& operator=(FsFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      fs_ = other.fs_;
    }
    return *this;
  }
  FsFd(const FsFd&) = delete;
  FsFd& operator=(const FsFd&) = delete;
  ~FsFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // The file system it belongs to; a closed descriptor answers every call with EBADF.
  const OutputFs& fs() const { return fs_ != nullptr ? *fs_ : closed_fs(); }
  void reset();

 private:
  int fd_ = -1;
  const OutputFs* fs_ = nullptr;
};

// What is at a name (without following a link) or behind a descriptor.
struct FsEntry {
  enum class Kind { folder, regular, link, other } kind = Kind::other;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

class OutputFs {
 public:
  virtual ~OutputFs() = default;

  // mkdir(path, 0777 before the umask): EEXIST when something is there.
  [[nodiscard]] virtual Result<void> make_folder(const std::filesystem::path& path) const = 0;
  // What is at `path`, following links (stat): for the output folder itself, which may be a link.
  virtual std::optional<FsEntry> stat_path(const std::filesystem::path& path) const = 0;
  // What is at `path`, not following a link (lstat).
  virtual std::optional<FsEntry> lstat_path(const std::filesystem::path& path) const = 0;
  // Opens the folder at `path` (links followed: the output folder is the user's choice).
  [[nodiscard]] virtual Result<FsFd> open_folder(const std::filesystem::path& path) const = 0;

  // mkdirat(folder, name, 0777): EEXIST when something is there.
  [[nodiscard]] virtual Result<void> make_folder_at(int folder, const std::string& name) const = 0;
  // Opens the folder `name` in `folder`, never through a link (ENOTDIR for a link or a file).
  [[nodiscard]] virtual Result<FsFd> open_folder_at(int folder, const std::string& name) const = 0;
  virtual std::optional<FsEntry> stat_at(int folder, const std::string& name) const = 0;
  // unlinkat; `as_folder` removes an empty folder (AT_REMOVEDIR).
  [[nodiscard]] virtual Result<void> remove_at(int folder, const std::string& name, bool as_folder) const = 0;
  // renameat within one folder, replacing a file at `to`.
  [[nodiscard]] virtual Result<void> rename_at(int folder, const std::string& from,
                                               const std::string& to) const = 0;

  // Creates `name` in `folder` as a new empty regular file open for reading and writing:
  // O_CREAT | O_EXCL | O_NOFOLLOW, and opening never waits (a FIFO at the name fails, EEXIST).
  [[nodiscard]] virtual Result<FsFd> create_file_at(int folder, const std::string& name) const = 0;
  // Opens the existing regular file `name` for reading and writing, never through a link and
  // never waiting on a FIFO; anything but a regular file fails (EEXIST).
  [[nodiscard]] virtual Result<FsFd> open_file_at(int folder, const std::string& name) const = 0;
  // A file without a name in the folder at `path`, gone when closed (O_TMPFILE, or a name removed
  // at once where the file system lacks it).
  [[nodiscard]] virtual Result<FsFd> create_unnamed(const std::filesystem::path& path) const = 0;
  virtual std::optional<FsEntry> stat_fd(int fd) const = 0;

  // One write, pwrite or pread call; EINTR is retried inside, a short count is returned as it is.
  [[nodiscard]] virtual Result<size_t> write(int fd, std::span<const uint8_t> bytes) const = 0;
  [[nodiscard]] virtual Result<size_t> pwrite(int fd, std::span<const uint8_t> bytes,
                                              uint64_t offset) const = 0;
  [[nodiscard]] virtual Result<size_t> pread(int fd, std::span<uint8_t> into, uint64_t offset) const = 0;
  // fsync, repeated while it is interrupted.
  [[nodiscard]] virtual Result<void> sync(int fd) const = 0;
  [[nodiscard]] virtual Result<void> truncate(int fd, uint64_t size) const = 0;
  // Starts writing back what is written so far, without waiting; only a hint.
  virtual void start_writeback(int fd) const = 0;
  virtual void close(int fd) const = 0;

  // syncfs: every file of the file system that holds `fd` written through to its device. ENOSYS
  // where there is no such call; the caller then syncs file by file.
  [[nodiscard]] virtual Result<void> sync_file_system(int fd) const {
    (void)fd;
    return Error{"Function not implemented (os error 38)", ENOSYS};
  }

  // The naming rules and the largest file of the file system that holds `folder`.
  virtual OutputFsRules rules(const std::filesystem::path& folder) const {
    return find_output_fs_rules(folder);
  }
};

// The system's own calls.
class RealOutputFs : public OutputFs {
 public:
  Result<void> make_folder(const std::filesystem::path& path) const override;
  std::optional<FsEntry> stat_path(const std::filesystem::path& path) const override;
  std::optional<FsEntry> lstat_path(const std::filesystem::path& path) const override;
  Result<FsFd> open_folder(const std::filesystem::path& path) const override;
  Result<void> make_folder_at(int folder, const std::string& name) const override;
  Result<FsFd> open_folder_at(int folder, const std::string& name) const override;
  std::optional<FsEntry> stat_at(int folder, const std::string& name) const override;
  Result<void> remove_at(int folder, const std::string& name, bool as_folder) const override;
  Result<void> rename_at(int folder, const std::string& from, const std::string& to) const override;
  Result<FsFd> create_file_at(int folder, const std::string& name) const override;
  Result<FsFd> open_file_at(int folder, const std::string& name) const override;
  Result<FsFd> create_unnamed(const std::filesystem::path& path) const override;
  std::optional<FsEntry> stat_fd(int fd) const override;
  Result<size_t> write(int fd, std::span<const uint8_t> bytes) const override;
  Result<size_t> pwrite(int fd, std::span<const uint8_t> bytes, uint64_t offset) const override;
  Result<size_t> pread(int fd, std::span<uint8_t> into, uint64_t offset) const override;
  Result<void> sync(int fd) const override;
  Result<void> sync_file_system(int fd) const override;
  Result<void> truncate(int fd, uint64_t size) const override;
  void start_writeback(int fd) const override;
  void close(int fd) const override;

 protected:
  // The one fsync call, under sync's retry of interruptions: tests make it fail as a real local
  // file system never does.
  virtual int fsync_once(int fd) const;
};

const OutputFs& real_output_fs();

inline void FsFd::reset() {
  if (fd_ >= 0 && fs_ != nullptr) fs_->close(fd_);
  fd_ = -1;
}

}  // namespace zelvan
