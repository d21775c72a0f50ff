#include "wifi_share/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/utf8_text.h"
#include "extractor/output_folder_names.h"
#include "wifi_share/opened_path.h"
#include "wifi_share/path_containment.h"
#include "wifi_share/shared_file_open.h"
#include "common/unique_fd.h"

namespace zelvan {
namespace {

// An inode number is unique within one file system only, so the device belongs to the identity.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

int64_t nanoseconds(const timespec& when) {
  return static_cast<int64_t>(when.tv_sec) * 1'000'000'000 + when.tv_nsec;
}

// Names that are never listed.
bool left_out(std::string_view name) { return name == ".DS_Store" || is_engine_internal_name(name); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class Walker {
 public:
  Walker(std::string root_text, std::string canonical_root)
      : root_text_(std::move(root_text)), canonical_root_(std::move(canonical_root)) {}

  void walk_folder(UniqueFd folder_fd, const FolderId& id, const std::string& relative) {
    // fdopendir takes the descriptor over only when it succeeds. Until then folder_fd keeps it, so
    // the early return closes it, and the release afterwards prevents a second close.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder_fd.get()));
    if (!dir) return;
    (void)folder_fd.release();  // the DIR owns it now
    // The stack holds just the path from the root to this folder. Two links to one folder side by
    // side are therefore both walked; only a way back into an open folder is refused.
    ancestors_.push_back(id);
    int dir_fd = ::dirfd(dir.get());
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      // d_type describes the entry itself, not what a link leads to. Some file systems report
      // DT_UNKNOWN, and then a stat has to find the kind.
      switch (entry->d_type) {
        case DT_REG:
          add_regular(dir_fd, entry->d_name, child);
          break;
        case DT_DIR:
          descend_real_folder(dir_fd, entry->d_name, child);
          break;
        case DT_LNK:
          follow_link(entry->d_name, child);
          break;
        case DT_UNKNOWN:
          classify_unknown(dir_fd, entry->d_name, child);
          break;
        default:
          break;  // devices, pipes, sockets
      }
    }
    ancestors_.pop_back();
  }

  std::vector<ListedFile> take_files() { return std::move(files_); }

 private:
  void add_regular(int dir_fd, const char* name, const std::string& child) {
    if (left_out(name)) return;
    struct stat own {};
    if (::fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) own = {};
    add(child, own);
  }

  void add(const std::string& child, const struct stat& info) {
    files_.push_back(
        {lossy_utf8(child), child, static_cast<uint64_t>(info.st_size), nanoseconds(info.st_mtim)});
  }

  void descend_real_folder(int dir_fd, const char* name, const std::string& child) {
    if (is_engine_internal_name(name)) return;
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return;
    const FolderId id{info.st_dev, info.st_ino};
    if (!is_ancestor(id)) walk_folder(std::move(fd), id, child);
  }

  // A folder that is being walked already: entering it again would never end.
  bool is_ancestor(const FolderId& id) const {
    return std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end();
  }

  void classify_unknown(int dir_fd, const char* name, const std::string& child) {
    struct stat own {};
    if (::fstatat(dir_fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(own.st_mode)) {
      if (!left_out(name)) add(child, own);
    } else if (S_ISDIR(own.st_mode)) {
      descend_real_folder(dir_fd, name, child);
    } else if (S_ISLNK(own.st_mode)) {
      follow_link(name, child);
    }
  }

  // A link counts only when what it leads to lies inside the share root; its target is resolved
  // in full, so a chain of links or a link into a linked folder is judged by where it ends.
  void follow_link(const char* name, const std::string& child) {
    std::string full = root_text_ + "/" + child;
    char resolved[PATH_MAX];
    if (::realpath(full.c_str(), resolved) == nullptr) return;
    if (!path_is_within(resolved, canonical_root_)) return;
    struct stat target {};
    if (::stat(resolved, &target) != 0) return;
    if (S_ISREG(target.st_mode)) {
      if (!left_out(name)) add(child, target);
    } else if (S_ISDIR(target.st_mode)) {
      if (is_engine_internal_name(name)) return;
      FolderId id{target.st_dev, target.st_ino};
      if (is_ancestor(id)) return;
      UniqueFd fd(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) return;
      // The folder opened must be the one judged to lie inside the root, even if a link was
      // swapped in since.
      struct stat opened {};
      if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != id.device || opened.st_ino != id.inode) {
        return;
      }
      if (auto where = opened_file_path(fd.get()); where && !path_is_within(*where, canonical_root_)) {
        return;
      }
      walk_folder(std::move(fd), id, child);
    }
  }

  std::string root_text_;
  std::string canonical_root_;
  std::vector<FolderId> ancestors_;
  std::vector<ListedFile> files_;
};

}  // namespace

std::vector<ListedFile> walk_share_root(const std::filesystem::path& share_root) {
  return walk_share_folder(share_root, "").value_or(std::vector<ListedFile>());
}

std::optional<std::vector<ListedFile>> walk_share_folder(const std::filesystem::path& share_root,
                                                         const std::string& folder) {
  const std::string& root_text = share_root.native();
  char canonical[PATH_MAX];
  if (::realpath(root_text.c_str(), canonical) == nullptr) return std::nullopt;
  // Opened beneath the root, so that a folder reached through links is judged by where it is.
  auto opened = open_shared_folder(share_root, folder);
  auto* folder_fd = std::get_if<UniqueFd>(&opened);
  if (folder_fd == nullptr) return std::nullopt;
  struct stat info {};
  if (::fstat(folder_fd->get(), &info) != 0) return std::nullopt;

  Walker walker(root_text, canonical);
  walker.walk_folder(std::move(*folder_fd), {info.st_dev, info.st_ino}, folder);
  std::vector<ListedFile> files = walker.take_files();
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return a.path != b.path ? a.path < b.path : a.raw_path < b.raw_path;
  });
  return files;
}

}  // namespace zelvan
