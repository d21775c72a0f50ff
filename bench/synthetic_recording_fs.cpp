// synthetic_recording_fs: a read-only FUSE file system that shows a recording of the channel of
// channel_recording.h of any size, split into parts, without storing it: every read is made
// from the generator as it is asked. So a 100 GB recording can be read on a machine with far
// less free disk, as a user's recording is read (the reader sees plain files).
//
//   synthetic_recording_fs MOUNTPOINT TOTAL_BYTES PARTS
//   -> MOUNTPOINT/rec_1.ts ... MOUNTPOINT/rec_<PARTS>.ts, the same bytes as
//      make_bench_recording OUT_DIR TOTAL_BYTES PARTS writes
//
// Reads that go forward are made on; the last 16 MiB made are kept for reads a little behind;
// a read further back restarts the generator from the nearest mark (one every 64 MiB of stream,
// a few hundred bytes each). Reads go straight through (direct_io): the kernel's page cache is
// not filled with a recording nobody will read twice. Runs in the foreground, single-threaded,
// until the mount is taken away (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "channel_recording.h"

namespace {

using zelvan::kTsPacketSize;
using zelvan::bench::ChannelRecording;

constexpr uint64_t kMarkEvery = 64ull << 20;
constexpr size_t kKeep = 16u << 20;

uint64_t g_total = 0;
int g_parts = 1;
time_t g_made = 0;

uint64_t part_end(int part) {  // parts cut at equal sizes wherever they fall, as the writer does
  return part == g_parts ? g_total : g_total / static_cast<uint64_t>(g_parts) * static_cast<uint64_t>(part);
}
uint64_t part_start(int part) { return part == 1 ? 0 : part_end(part - 1); }

int part_of(const char* path) {  // "/rec_<k>.ts" -> k, else 0
  int part = 0;
  char tail[4] = {};
  if (std::sscanf(path, "/rec_%d.t%2s", &part, tail) != 2 || std::strcmp(tail, "s") != 0) return 0;
  if (std::string(path) != "/rec_" + std::to_string(part) + ".ts") return 0;
  return part >= 1 && part <= g_parts ? part : 0;
}

// The stream's bytes [window_start_, window_start_ + window_.size()) and the generator just past them.
class Stream {
 public:
  Stream() { marks_[0] = channel_.mark(); }

  void read(uint64_t at, uint8_t* out, size_t size) {
    if (at < window_start_) go_back(at);
    const uint64_t end = at + size;
    while (window_start_ + window_.size() < end) {
      if (window_.size() >= 2 * kKeep) {
        const size_t drop = window_.size() - kKeep;
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
        window_start_ += drop;
      }
      // Marks only beyond the last one: after going back, the stream is made again up to it.
      if (channel_.at_mark_point() && made_ >= marks_.rbegin()->first + kMarkEvery) {
        marks_[made_] = channel_.mark();
      }
      const zelvan::TsPacket& packet = channel_.next();
      window_.insert(window_.end(), packet.begin(), packet.end());
      made_ += kTsPacketSize;
    }
    std::memcpy(out, window_.data() + (at - window_start_), size);
  }

 private:
  void go_back(uint64_t at) {
    auto mark = marks_.upper_bound(at);
    --mark;
    channel_.restore(mark->second);
    made_ = mark->first;
    window_.clear();
    window_start_ = made_;
  }

  ChannelRecording channel_;
  std::map<uint64_t, ChannelRecording::Mark> marks_;  // by stream offset
  std::vector<uint8_t> window_;
  uint64_t window_start_ = 0;
  uint64_t made_ = 0;  // stream bytes the generator handed out
};

Stream* g_stream = nullptr;

int fs_getattr(const char* path, struct stat* info, struct fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  info->st_mtime = info->st_ctime = info->st_atime = g_made;
  if (std::strcmp(path, "/") == 0) {
    info->st_mode = S_IFDIR | 0555;
    info->st_nlink = 2;
    return 0;
  }
  const int part = part_of(path);
  if (part == 0) return -ENOENT;
  info->st_mode = S_IFREG | 0444;
  info->st_nlink = 1;
  info->st_size = static_cast<off_t>(part_end(part) - part_start(part));
  info->st_blksize = 1 << 20;
  return 0;
}

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (int part = 1; part <= g_parts; ++part) {
    fill(buffer, ("rec_" + std::to_string(part) + ".ts").c_str(), nullptr, 0,
         static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int fs_open(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int part = part_of(path);
  if (part == 0) return -ENOENT;
  info->fh = static_cast<uint64_t>(part);
  info->direct_io = 1;
  return 0;
}

int fs_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  const int part = static_cast<int>(info->fh);
  const uint64_t length = part_end(part) - part_start(part);
  if (offset < 0) return -EINVAL;
  if (static_cast<uint64_t>(offset) >= length) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, length - static_cast<uint64_t>(offset)));
  g_stream->read(part_start(part) + static_cast<uint64_t>(offset), reinterpret_cast<uint8_t*>(buffer), size);
  return static_cast<int>(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: synthetic_recording_fs MOUNTPOINT TOTAL_BYTES PARTS\n");
    return 2;
  }
  g_total = std::strtoull(argv[2], nullptr, 10);
  g_parts = std::atoi(argv[3]);
  if (g_total == 0 || g_parts < 1) {
    std::fprintf(stderr, "synthetic_recording_fs: TOTAL_BYTES and PARTS must be positive\n");
    return 2;
  }
  g_made = std::time(nullptr);
  Stream stream;
  g_stream = &stream;
  static struct fuse_operations ops {};
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  char foreground[] = "-f", single[] = "-s", option[] = "-o", options[] = "ro";
  char* fuse_argv[] = {argv[0], foreground, single, option, options, argv[1], nullptr};
  return fuse_main(6, fuse_argv, &ops, nullptr);
}
