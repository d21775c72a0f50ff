/*
 * Keeps a whole file system in memory, so that code written against the file calls can run without
 * a disk and meet chosen errors. Folders, files and links are nodes found by id; a folder maps
 * names to ids, and a descriptor maps to a node and a write position. Path calls walk from the
 * root to a node, while descriptor calls go straight to it. The file calls pass through check(),
 * which counts them and may inject an error, but the set-up and inspection helpers bypass it. File
 * contents are sparse blocks, charged against a limited space as they are first written.
 */
#include "memory_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zelvan::test {
namespace {

// Every path walk starts at this id. It must not be 0, which make() takes to mean "in no folder".
constexpr uint64_t kRoot = 1;

// The next component of a path from `from` on, "." and empty ones left out; moves `from` past it.
std::optional<std::string_view> next_component(std::string_view path, size_t& from) {
  // The end of the text counts as a slash, so `from` finally becomes size + 1 and stops the loop.
  // Without the min, npos + 1 would wrap to 0 and start over. "a//./b" yields "a", then skips the
  // empty part and ".", yields "b" and leaves `from` at 7, past the size of 6.
  while (from <= path.size()) {
    const size_t slash = std::min(path.find('/', from), path.size());
    const std::string_view part = path.substr(from, slash - from);
    from = slash + 1;
    if (!part.empty() && part != ".") return part;
  }
  return std::nullopt;
}

// What path.filename() spells, as a view: the text after the last slash.
std::string_view filename_of(const std::filesystem::path& path) {
  // The view points into the path's own text, so it must not outlive the path.
  const std::string_view text = path.native();
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

// The root has to exist before any other call, because resolve() looks it up without checking.
MemoryFs::MemoryFs() { nodes_[kRoot].kind = FsEntry::Kind::folder; }

void MemoryFs::Data::read(uint64_t offset, std::span<uint8_t> into) const {
  // Blocks never written are absent from the map, so zeroing first is what makes holes read as
  // zeros.
  std::memset(into.data(), 0, into.size());
  for (auto it = blocks.lower_bound(offset / kBlock);
       it != blocks.end() && it->first * kBlock < offset + into.size(); ++it) {
    const uint64_t start = it->first * kBlock;
    // Copies only the overlap of the block and the request. If blocks were 4096 bytes, reading 200
    // bytes at 4000 would take 96 from block 0 and 104 from block 1.
    const uint64_t from = std::max(start, offset);
    const uint64_t to = std::min(start + kBlock, offset + into.size());
    std::memcpy(into.data() + (from - offset), it->second.data() + (from - start),
                static_cast<size_t>(to - from));
  }
}

std::string MemoryFs::Data::all() const {
  // Spells out the full size, holes included, so a huge sparse file costs that much real memory
  // here.
  std::string text(static_cast<size_t>(size), '\0');
  read(0, {reinterpret_cast<uint8_t*>(text.data()), text.size()});
  return text;
}

uint64_t MemoryFs::CallCounts::total() const {
  uint64_t sum = 0;
  for (const uint64_t n : counts_) sum += n;
  return sum;
}

int MemoryFs::check(Call call, std::string_view name) const {
  // Counted before the hook is asked, so a call that is made to fail still counts. The result is
  // an errno value, with 0 meaning carry on.
  ++calls[call];
  return fail ? fail(call, name) : 0;
}

std::optional<MemoryFs::Id> MemoryFs::child(Id folder, std::string_view name) const {
  const Node& f = nodes_.at(folder);
  const auto it = f.children.find(name);
  if (it == f.children.end()) return std::nullopt;
  return it->second;
}

std::optional<MemoryFs::Id> MemoryFs::resolve(std::string_view text, bool follow, int depth) const {
  // Ends link cycles. Depth grows with each nested link, so a chain of eight links resolves and a
  // ninth gives nothing.
  if (depth > 8) return std::nullopt;
  Id at = kRoot;
  // The components are looked at in place: this runs for nearly every call.
  size_t from = 0;
  for (std::optional<std::string_view> part = next_component(text, from); part;) {
    const Node& n = nodes_.at(at);
    // A file in the middle of a path gives the same empty result as a missing name, so callers
    // report ENOENT for both. An empty text never enters the loop and resolves to the root.
    if (n.kind != FsEntry::Kind::folder) return std::nullopt;
    const auto next = child(at, *part);
    if (!next) return std::nullopt;
    at = *next;
    // The next component is fetched before the link test, because only then is it known whether
    // this one is last. Trailing slashes do not count as a component.
    part = next_component(text, from);
    const bool last = !part;
    // Links inside a path are always followed; a final one only when `follow` is set, which is the
    // difference between stat_path() and lstat_path(). The target is walked from the root, and the
    // remaining components continue from where it leads.
    if (nodes_.at(at).kind == FsEntry::Kind::link && (!last || follow)) {
      const auto target = resolve(nodes_.at(at).target, true, depth + 1);
      if (!target) return std::nullopt;
      at = *target;
    }
  }
  return at;
}

std::optional<std::pair<MemoryFs::Id, std::string_view>> MemoryFs::parent_of(
    const std::filesystem::path& path) const {
  // Looked at in place, as resolve() does: "a/b/" is "b" in "a", "/" is "" in the root.
  std::string_view text = path.native();
  // Text made of slashes alone is left as it is; otherwise trailing slashes go, so "a/b///"
  // becomes "a/b".
  while (text.size() > 1 && text.back() == '/' && text.find_first_not_of('/') != std::string_view::npos)
    text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  const auto parent =
      resolve(slash == std::string_view::npos ? std::string_view() : text.substr(0, slash), true);
  if (!parent) return std::nullopt;
  // The name is a view into `path`, so the caller must keep that path alive while using it.
  return std::pair{*parent, slash == std::string_view::npos ? text : text.substr(slash + 1)};
}

MemoryFs::Id MemoryFs::make(Id folder, const std::string& name, FsEntry::Kind kind) const {
  const Id id = next_id_++;
  Node& n = nodes_[id];
  n.kind = kind;
  n.name = name;
  // Folder 0 leaves the node without a name in any folder, so only a descriptor can reach it. An
  // existing entry of the same name is replaced, which is why the file calls test for one first.
  if (folder != 0) nodes_.at(folder).children[name] = id;
  return id;
}

const MemoryFs::Open* MemoryFs::open_of(int fd) const {
  const auto it = fds_.find(fd);
  // Null means the number is not open; callers turn that into EBADF or an empty result.
  return it == fds_.end() ? nullptr : &it->second;
}

FsEntry MemoryFs::entry_of(Id id) const {
  const Node& n = nodes_.at(id);
  FsEntry e;
  e.kind = n.kind;
  e.size = n.bytes.size;
  e.device = 1;
  // The node id serves as inode, so a file keeps its identity across a rename and through every
  // descriptor open on it.
  e.inode = id;
  return e;
}

FsFd MemoryFs::hand_out(Id id) const {
  // Numbers only go up and are not reused, so a descriptor used after closing is not mistaken for
  // a newer file.
  const int fd = next_fd_++;
  fds_[fd] = Open{id, 0};
  return FsFd(fd, *this);
}

// Creates whatever is missing along the path and reuses what is there, so repeating it does no
// harm.
void MemoryFs::add_folder(const std::filesystem::path& path) {
  Id at = kRoot;
  for (const auto& part : path.relative_path()) {
    const std::string p = part.string();
    if (p.empty()) continue;
    const auto next = child(at, p);
    at = next ? *next : make(at, p, FsEntry::Kind::folder);
  }
}

// Creates the parent folders first, which is why the resolved parent is used unchecked. The bytes
// still take room from `space`, as written ones do.
void MemoryFs::add_file(const std::filesystem::path& path, std::string_view bytes) {
  add_folder(path.parent_path());
  const auto parent = resolve(path.parent_path(), true);
  const Id id = make(*parent, path.filename().string(), FsEntry::Kind::regular);
  (void)put(nodes_[id], {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0);
}

void MemoryFs::add_link(const std::filesystem::path& path, const std::filesystem::path& target) {
  add_folder(path.parent_path());
  const Id id = make(*resolve(path.parent_path(), true), path.filename().string(), FsEntry::Kind::link);
  // The target is not looked up here, so a link may dangle or be added before what it points to.
  nodes_[id].target = target;
}

void MemoryFs::add_fifo(const std::filesystem::path& path) {
  add_folder(path.parent_path());
  make(*resolve(path.parent_path(), true), path.filename().string(), FsEntry::Kind::other);
}

std::optional<std::string> MemoryFs::read(const std::filesystem::path& path) const {
  // A final link is not followed, so reading one gives nothing even if it points to a regular
  // file.
  const auto id = resolve(path, false);
  if (!id || nodes_.at(*id).kind != FsEntry::Kind::regular) return std::nullopt;
  return nodes_.at(*id).bytes.all();
}

bool MemoryFs::exists(const std::filesystem::path& path) const { return resolve(path, false).has_value(); }

std::vector<std::string> MemoryFs::files_below(const std::filesystem::path& path) const {
  std::vector<std::string> names;
  const auto root = resolve(path, true);
  if (!root) return names;
  std::function<void(Id, const std::string&)> walk = [&](Id folder, const std::string& prefix) {
    for (const auto& [name, id] : nodes_.at(folder).children) {
      const Node& n = nodes_.at(id);
      if (n.kind == FsEntry::Kind::regular) names.push_back(prefix + name);
      // Only real folders are entered, not links to them, so the walk cannot loop.
      if (n.kind == FsEntry::Kind::folder) walk(id, prefix + name + "/");
    }
  };
  walk(*root, "");
  std::sort(names.begin(), names.end());
  return names;
}

// Gives one sorted line per entry, so two states of a tree can be compared as text. A missing
// folder and an empty one both give an empty string.
std::string MemoryFs::describe(const std::filesystem::path& path) const {
  std::vector<std::string> lines;
  const auto root = resolve(path, true);
  if (!root) return {};
  std::function<void(Id, const std::string&)> walk = [&](Id folder, const std::string& prefix) {
    for (const auto& [name, id] : nodes_.at(folder).children) {
      const Node& n = nodes_.at(id);
      if (n.kind == FsEntry::Kind::regular) {
        // The digest of the blocks written, where they are: a sparse file is never spelled out.
        uint64_t digest = n.bytes.size;
        for (const auto& [block, data] : n.bytes.blocks) {
          // A block of zeros reads the same as a hole, so it is skipped and both describe alike.
          if (data.find_first_not_of('\0') == std::string::npos) continue;
          // The block number is mixed in, so equal data at another place gives another digest.
          // std::hash is only stable within one run of the program, so these numbers must not be
          // stored as expected values.
          digest = digest * 1000003 ^ block ^ std::hash<std::string>{}(data);
        }
        lines.push_back(prefix + name + " " + std::to_string(n.bytes.size) + " bytes " +
                        std::to_string(digest));
      } else if (n.kind == FsEntry::Kind::folder) {
        lines.push_back(prefix + name + "/");
        walk(id, prefix + name + "/");
      } else {
        lines.push_back(prefix + name + " (not a regular file)");
      }
    }
  };
  walk(*root, "");
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

Result<void> MemoryFs::make_folder(const std::filesystem::path& path) const {
  const auto where = parent_of(path);
  // The hook is asked before the missing parent is reported, so an injected error wins; without a
  // parent it is given an empty name.
  if (int e = check(Call::make_folder, where ? where->second : ""); e != 0) return os_error(e);
  if (!where) return os_error(ENOENT);
  if (nodes_.at(where->first).kind != FsEntry::Kind::folder) return os_error(ENOTDIR);
  if (child(where->first, where->second)) return os_error(EEXIST);
  make(where->first, std::string(where->second), FsEntry::Kind::folder);
  return ok();
}

std::optional<FsEntry> MemoryFs::stat_path(const std::filesystem::path& path) const {
  if (check(Call::stat_path, filename_of(path)) != 0) return std::nullopt;
  const auto id = resolve(path, true);
  if (!id) return std::nullopt;
  return entry_of(*id);
}

std::optional<FsEntry> MemoryFs::lstat_path(const std::filesystem::path& path) const {
  if (check(Call::lstat_path, filename_of(path)) != 0) return std::nullopt;
  const auto id = resolve(path, false);
  if (!id) return std::nullopt;
  return entry_of(*id);
}

Result<FsFd> MemoryFs::open_folder(const std::filesystem::path& path) const {
  if (int e = check(Call::open_folder, filename_of(path)); e != 0) return os_error(e);
  const auto id = resolve(path, true);
  if (!id) return os_error(ENOENT);
  if (nodes_.at(*id).kind != FsEntry::Kind::folder) return os_error(ENOTDIR);
  return hand_out(*id);
}

Result<void> MemoryFs::make_folder_at(int folder, const std::string& name) const {
  if (int e = check(Call::make_folder_at, name); e != 0) return os_error(e);
  const Open* f = open_of(folder);
  if (f == nullptr) return os_error(EBADF);
  if (child(f->node, name)) return os_error(EEXIST);
  make(f->node, name, FsEntry::Kind::folder);
  return ok();
}

Result<FsFd> MemoryFs::open_folder_at(int folder, const std::string& name) const {
  if (int e = check(Call::open_folder_at, name); e != 0) return os_error(e);
  const Open* f = open_of(folder);
  if (f == nullptr) return os_error(EBADF);
  // The calls relative to a folder look up one name directly: a link is never followed and a slash
  // is not split.
  const auto id = child(f->node, name);
  if (!id) return os_error(ENOENT);
  if (nodes_.at(*id).kind != FsEntry::Kind::folder) return os_error(ENOTDIR);
  return hand_out(*id);
}

std::optional<FsEntry> MemoryFs::stat_at(int folder, const std::string& name) const {
  if (check(Call::stat_at, name) != 0) return std::nullopt;
  const Open* f = open_of(folder);
  if (f == nullptr) return std::nullopt;
  const auto id = child(f->node, name);
  if (!id) return std::nullopt;
  return entry_of(*id);
}

Result<void> MemoryFs::remove_at(int folder, const std::string& name, bool as_folder) const {
  if (int e = check(Call::remove_at, name); e != 0) return os_error(e);
  const Open* f = open_of(folder);
  if (f == nullptr) return os_error(EBADF);
  const auto id = child(f->node, name);
  if (!id) return os_error(ENOENT);
  const Node& n = nodes_.at(*id);
  // Mirrors rmdir and unlink: a folder needs `as_folder` and must be empty, and anything else must
  // be removed without it.
  if (as_folder) {
    if (n.kind != FsEntry::Kind::folder) return os_error(ENOTDIR);
    if (!n.children.empty()) return os_error(ENOTEMPTY);
  } else if (n.kind == FsEntry::Kind::folder) {
    return os_error(EISDIR);
  }
  // The node stays for descriptors still open on it; its bytes no longer count once none is.
  nodes_.at(f->node).children.erase(name);
  return ok();
}

Result<void> MemoryFs::rename_at(int folder, const std::string& from, const std::string& to) const {
  if (int e = check(Call::rename_at, from); e != 0) return os_error(e);
  const Open* f = open_of(folder);
  if (f == nullptr) return os_error(EBADF);
  const auto id = child(f->node, from);
  if (!id) return os_error(ENOENT);
  if (const auto there = child(f->node, to)) {
    if (nodes_.at(*there).kind == FsEntry::Kind::folder && nodes_.at(*id).kind != FsEntry::Kind::folder) {
      return os_error(EISDIR);
    }
    if (nodes_.at(*there).kind == FsEntry::Kind::regular)
      used_ -= nodes_.at(*there).bytes.blocks.size() * Data::kBlock;
  }
  Node& parent = nodes_.at(f->node);
  // Erasing before inserting keeps the entry when both names are equal. The node's own name is not
  // changed, so the hook still gets the name the file was created with on later descriptor calls.
  parent.children.erase(from);
  parent.children[to] = *id;
  return ok();
}

Result<FsFd> MemoryFs::create_file_at(int folder, const std::string& name) const {
  if (int e = check(Call::create_file_at, name); e != 0) return os_error(e);
  const Open* f = open_of(folder);
  if (f == nullptr) return os_error(EBADF);
  // Creation is exclusive: any entry of that name refuses it, even a dangling link.
  if (child(f->node, name)) return os_error(EEXIST);
  return hand_out(make(f->node, name, FsEntry::Kind::regular));
}

Result<FsFd> MemoryFs::open_file_at(int folder, const std::string& name) const {
  if (int e = check(Call::open_file_at, name); e != 0) return os_error(e);
  const Open* f = open_of(folder);
  if (f == nullptr) return os_error(EBADF);
  const auto id = child(f->node, name);
  if (!id) return os_error(ENOENT);
  switch (nodes_.at(*id).kind) {
    case FsEntry::Kind::regular:
      return hand_out(*id);
    case FsEntry::Kind::link:
      return os_error(ELOOP);
    case FsEntry::Kind::folder:
      return os_error(EISDIR);
    default:
      return os_error(EEXIST);
  }
}

Result<FsFd> MemoryFs::create_unnamed(const std::filesystem::path& path) const {
  if (int e = check(Call::create_unnamed, filename_of(path)); e != 0) return os_error(e);
  const auto id = resolve(path, true);
  if (!id) return os_error(ENOENT);
  if (nodes_.at(*id).kind != FsEntry::Kind::folder) return os_error(ENOTDIR);
  // The file appears in no listing; the hook sees it under this placeholder name.
  return hand_out(make(0, "(unnamed)", FsEntry::Kind::regular));
}

std::optional<FsEntry> MemoryFs::stat_fd(int fd) const {
  const Open* f = open_of(fd);
  // The descriptor is looked up first because the hook needs the node's name, so a call on a
  // closed one is not counted.
  if (f == nullptr || check(Call::stat_fd, nodes_.at(f->node).name) != 0) return std::nullopt;
  return entry_of(f->node);
}

Result<size_t> MemoryFs::put(Node& file, std::span<const uint8_t> bytes, uint64_t offset) const {
  Data& d = file.bytes;
  size_t done = 0;
  while (done < bytes.size()) {
    const uint64_t at = offset + done;
    const uint64_t block = at / Data::kBlock;
    auto it = d.blocks.find(block);
    if (it == d.blocks.end()) {
      // A new block: the device must have room for it.
      if (used_ + Data::kBlock > space) break;
      used_ += Data::kBlock;
      it = d.blocks.emplace(block, std::string(Data::kBlock, '\0')).first;
    }
    const size_t within = static_cast<size_t>(at - block * Data::kBlock);
    const size_t take = std::min(bytes.size() - done, static_cast<size_t>(Data::kBlock) - within);
    std::memcpy(it->second.data() + within, bytes.data() + done, take);
    done += take;
  }
  // Running out of room part-way is a short write, as on a real device. With 4096-byte blocks, 100
  // bytes at 4050 would store 46 if the second block did not fit; a retry with the rest then gets
  // ENOSPC.
  if (done == 0 && !bytes.empty()) return os_error(ENOSPC);
  d.size = std::max(d.size, offset + done);
  return done;
}

Result<size_t> MemoryFs::write(int fd, std::span<const uint8_t> bytes) const {
  const auto it = fds_.find(fd);
  if (it == fds_.end()) return os_error(EBADF);
  Node& file = nodes_.at(it->second.node);
  if (int e = check(Call::write, file.name); e != 0) return os_error(e);
  auto n = put(file, bytes, it->second.position);
  // Moves on only by what was stored, so a caller can continue after a short write. pwrite()
  // leaves this position alone.
  if (n) it->second.position += *n;
  return n;
}

Result<size_t> MemoryFs::pwrite(int fd, std::span<const uint8_t> bytes, uint64_t offset) const {
  const Open* f = open_of(fd);
  if (f == nullptr) return os_error(EBADF);
  Node& file = nodes_.at(f->node);
  if (int e = check(Call::pwrite, file.name); e != 0) return os_error(e);
  return put(file, bytes, offset);
}

Result<size_t> MemoryFs::pread(int fd, std::span<uint8_t> into, uint64_t offset) const {
  const Open* f = open_of(fd);
  if (f == nullptr) return os_error(EBADF);
  const Node& file = nodes_.at(f->node);
  if (int e = check(Call::pread, file.name); e != 0) return os_error(e);
  // Besides reporting the end of the file, this keeps the subtraction below from wrapping around.
  if (offset >= file.bytes.size) return size_t{0};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(into.size(), file.bytes.size - offset));
  file.bytes.read(offset, into.first(n));
  return n;
}

Result<void> MemoryFs::sync(int fd) const {
  const Open* f = open_of(fd);
  if (f == nullptr) return os_error(EBADF);
  // There is nothing to flush; the call exists to be counted and made to fail.
  if (int e = check(Call::sync, nodes_.at(f->node).name); e != 0) return os_error(e);
  return ok();
}

Result<void> MemoryFs::truncate(int fd, uint64_t size) const {
  const Open* f = open_of(fd);
  if (f == nullptr) return os_error(EBADF);
  Node& file = nodes_.at(f->node);
  if (int e = check(Call::truncate, file.name); e != 0) return os_error(e);
  // A sparse end takes no room; blocks past a shorter end go.
  Data& d = file.bytes;
  // Rounding up finds the first block wholly past the new end. With 4096-byte blocks, a size of
  // 5000 would drop blocks from 2 on and keep block 1.
  for (auto it = d.blocks.lower_bound((size + Data::kBlock - 1) / Data::kBlock); it != d.blocks.end();) {
    used_ -= Data::kBlock;
    it = d.blocks.erase(it);
  }
  // The kept block's tail is cleared, in that example from byte 904 on, so that growing the file
  // again shows zeros instead of the old bytes.
  if (size < d.size && size % Data::kBlock != 0) {
    if (auto last = d.blocks.find(size / Data::kBlock); last != d.blocks.end()) {
      std::fill(last->second.begin() + static_cast<std::ptrdiff_t>(size % Data::kBlock), last->second.end(),
                '\0');
    }
  }
  d.size = size;
  return ok();
}

// Forgets the descriptor only; the node and its bytes stay. Closing an unknown number does
// nothing.
void MemoryFs::close(int fd) const { fds_.erase(fd); }

}  // namespace zelvan::test
