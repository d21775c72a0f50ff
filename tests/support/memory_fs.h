// MemoryFs: an output file system in memory, for tests and fuzz targets: no disk, no root, and
// any call can be made to fail at any point.
//
//   test::MemoryFs fs;
//   fs.fail = [](MemoryFs::Call call, std::string_view name) {
//     return call == MemoryFs::Call::pwrite && name == "huge.bin.zelvan-part" ? ENOSPC : 0;
//   };
//   fs.space = 64 * 1024;              // a device that holds 64 KiB of file bytes
//   fs.add_link("/out/docs");          // something planted in the output folder
//   ExtractionRequest request{{recording}, "/out", false, &fs};
//   ... fs.read("/out/a.txt"), fs.files_below("/out")
//
// It behaves as Linux does for the calls OutputFs has, with the errors the engine looks at
// (ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY, ELOOP, ENOSPC, EBADF). Paths are absolute; a
// link's target is a path and is followed only where the real call follows links.
//
// Threading: one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extractor/output_fs.h"

namespace zelvan::test {

class MemoryFs final : public OutputFs {
 public:
  enum class Call {
    make_folder,
    stat_path,
    lstat_path,
    open_folder,
    make_folder_at,
    open_folder_at,
    stat_at,
    remove_at,
    rename_at,
    create_file_at,
    open_file_at,
    create_unnamed,
    stat_fd,
    write,
    pwrite,
    pread,
    sync,
    truncate,
  };

  MemoryFs();

  // Asked before every call, with the name the call is about (the last component of a path, or
  // the file's name for a descriptor): an errno makes the call fail with it, 0 lets it run.
  std::function<int(Call call, std::string_view name)> fail;
  // File bytes the device holds in all; a write past it takes what fits, then fails (ENOSPC).
  uint64_t space = UINT64_MAX;
  // How often each call was made (calls[Call::sync]; calls.total() for all of them).
  class CallCounts {
   public:
    uint64_t& operator[](Call call) { return counts_[static_cast<size_t>(call)]; }
    uint64_t operator[](Call call) const { return counts_[static_cast<size_t>(call)]; }
    uint64_t total() const;

   private:
    std::array<uint64_t, static_cast<size_t>(Call::truncate) + 1> counts_{};
  };
  mutable CallCounts calls;
  // The rules it answers for any folder: a Linux file system's unless a test says otherwise
  // (rules_for_type("vfat") for a FAT32 stick).
  OutputFsRules fs_rules = rules_for_type("memory");
  OutputFsRules rules(const std::filesystem::path&) const override { return fs_rules; }
  // Syncs of the whole file system (nothing to do in memory), counted.
  mutable uint64_t file_system_syncs = 0;
  Result<void> sync_file_system(int) const override {
    ++file_system_syncs;
    return ok();
  }

  // What a test plants or looks at; paths absolute, parents made as needed.
  void add_folder(const std::filesystem::path& path);
  void add_file(const std::filesystem::path& path, std::string_view bytes);
  void add_link(const std::filesystem::path& path, const std::filesystem::path& target = "/nowhere");
  void add_fifo(const std::filesystem::path& path);
  std::optional<std::string> read(const std::filesystem::path& path) const;
  bool exists(const std::filesystem::path& path) const;
  // Every regular file below the folder, relative, sorted ("a/b.txt").
  std::vector<std::string> files_below(const std::filesystem::path& path) const;
  // The tree below the folder as text, one line per entry: "a/b.txt 12 bytes <digest>", "a/",
  // "x (not a regular file)"; sorted.
  std::string describe(const std::filesystem::path& path) const;
  size_t open_descriptors() const { return fds_.size(); }
  uint64_t bytes_held() const { return used_; }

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
  Result<void> truncate(int fd, uint64_t size) const override;
  void start_writeback(int) const override {}
  void close(int fd) const override;

 private:
  using Id = uint64_t;
  // A file's bytes in 4 KiB blocks: only the blocks written exist (a file is sparse), and the
  // device's space is counted in blocks.
  struct Data {
    static constexpr uint64_t kBlock = 4096;
    uint64_t size = 0;
    std::map<uint64_t, std::string> blocks;  // by block number
    void read(uint64_t offset, std::span<uint8_t> into) const;
    std::string all() const;
  };
  struct Node {
    FsEntry::Kind kind = FsEntry::Kind::regular;
    std::map<std::string, Id, std::less<>> children;  // a folder's
    Data bytes;                                       // a file's
    std::filesystem::path target;                     // a link's
    std::string name;                                 // the name it was made under, for `fail`
  };
  struct Open {
    Id node = 0;
    uint64_t position = 0;
  };

  int check(Call call, std::string_view name) const;
  // The node at an absolute path; `follow` follows a link at the end.
  std::optional<Id> resolve(const std::filesystem::path& path, bool follow, int depth = 0) const {
    return resolve(std::string_view(path.native()), follow, depth);
  }
  std::optional<Id> resolve(std::string_view path, bool follow, int depth = 0) const;
  // The folder a path's last component lives in, and that component (a view into `path`).
  std::optional<std::pair<Id, std::string_view>> parent_of(const std::filesystem::path& path) const;
  std::optional<Id> child(Id folder, std::string_view name) const;
  Id make(Id folder, const std::string& name, FsEntry::Kind kind) const;
  const Open* open_of(int fd) const;
  FsEntry entry_of(Id id) const;
  FsFd hand_out(Id id) const;
  Result<size_t> put(Node& file, std::span<const uint8_t> bytes, uint64_t offset) const;

  mutable std::unordered_map<Id, Node> nodes_;
  mutable std::unordered_map<int, Open> fds_;
  mutable Id next_id_ = 2;
  mutable int next_fd_ = 1000;
  mutable uint64_t used_ = 0;
};

}  // namespace zelvan::test
