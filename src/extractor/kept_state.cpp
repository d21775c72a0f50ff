/*
 * Turns the state kept between runs into bytes and back, and puts those bytes on disk so that a
 * name holds either its old content or its whole new one. An encoded payload is framed by
 * seal_state with a header and a keyed hash; on the way back unseal_state checks both before
 * decode_file_state sees a byte of it. Files are written under a temporary name, synced and then
 * renamed, in one go by write_state_file or piece by piece by StreamedStateFile, which hashes what
 * passes through it. The other digests are taken from memory or from an open file, block by block.
 */
#include "extractor/kept_state.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <utility>

#include "common/os_error.h"
#include "common/secret_bytes.h"
#include "common/unique_fd.h"
#include "extractor/state_payload.h"

namespace zelvan {
namespace {

constexpr std::string_view kMagic = "ZLVSTATE";
// Magic at bytes 0 to 7, kind at 8, format at 9 and 10, payload length at 11 to 14, both numbers
// low byte first. unseal_state reads these positions as plain numbers, so a change here has to be
// made there too.
constexpr size_t kHeaderSize = 8 + 1 + 2 + 4;
constexpr size_t kSealSize = 32;
constexpr size_t kMaxNameBytes = 4096;
constexpr size_t kMaxPartNameBytes = 255;
constexpr size_t kMaxEvidence = 16;
constexpr uint8_t kMaxStanding = 15;
constexpr size_t kDigestBlock = 1 << 16;

// HMAC-SHA256 over header and payload together, so a changed kind, format or length breaks the
// seal just as a changed payload does.
std::string seal_of(std::string_view sealed, const StateKey& key) {
  std::unique_ptr<GHmac, decltype(&g_hmac_unref)> hmac(g_hmac_new(G_CHECKSUM_SHA256, key.data(), key.size()),
                                                       g_hmac_unref);
  g_hmac_update(hmac.get(), reinterpret_cast<const guchar*>(sealed.data()),
                static_cast<gssize>(sealed.size()));
  std::string seal(kSealSize, '\0');
  // GLib reads this as the room in the buffer and writes back the digest's length, so it must be
  // set before the call.
  gsize length = seal.size();
  g_hmac_get_digest(hmac.get(), reinterpret_cast<guint8*>(seal.data()), &length);
  return seal;
}

using state_payload::put_text;
using state_payload::put_varint;

using state_payload::Cursor;

// The name is used inside a folder, so a slash or ".." would lead out of it, and a NUL would cut
// it short once it is passed as a C string.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The suffix is fixed, so the next write of the same name finds and removes what an interrupted
// one left. Whoever creates, renames or deletes the temporary file must get its name from here.
std::string new_name(const std::string& name) { return name + "-new"; }

}  // namespace

std::string_view refusal_text(StateRefusal refusal) {
  switch (refusal) {
    case StateRefusal::foreign:
      return "not a state file of this program";
    case StateRefusal::unknown_format:
      return "written by another version of the program";
    case StateRefusal::corrupt:
      return "damaged";
    case StateRefusal::not_vouched:
      return "not written by this program for this user, or changed since";
  }
  return "refused";
}

std::string seal_state(StateKind kind, std::string_view payload, const StateKey& key) {
  std::string out;
  // Its whole room at once: a folder's ledger is megabytes for many files, and growing the text
  // would hold an old and a new copy of it at once.
  out.reserve(kHeaderSize + payload.size() + kSealSize);
  out.append(kMagic);
  out.push_back(static_cast<char>(kind));
  out.push_back(static_cast<char>(kKeptStateFormat & 0xff));
  out.push_back(static_cast<char>(kKeptStateFormat >> 8));
  // The length field has 32 bits. A payload of 300 bytes gives 2c 01 00 00, and the whole file is
  // then 15 + 300 + 32 = 347 bytes.
  const auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.append(payload);
  // The seal is computed over all that is in `out` so far, so it has to come last.
  out += seal_of(out, key);
  return out;
}

std::variant<std::string, StateRefusal> unseal_state(StateKind kind, std::string_view bytes,
                                                     const StateKey& key) {
  // The checks run from the outside in, and the first that fails names the refusal. Ten bytes that
  // begin with the magic are therefore corrupt, while ten other bytes are foreign.
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) return StateRefusal::foreign;
  if (bytes.size() < kHeaderSize) return StateRefusal::corrupt;
  if (static_cast<uint8_t>(bytes[8]) != static_cast<uint8_t>(kind)) return StateRefusal::foreign;
  // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise be
  // sign-extended and set all the higher bits.
  const uint16_t format =
      static_cast<uint16_t>(static_cast<uint8_t>(bytes[9]) | (static_cast<uint8_t>(bytes[10]) << 8));
  // Decided before the length and the seal are looked at, so that a file in another format is
  // reported as such and not as damaged.
  if (format != kKeptStateFormat) return StateRefusal::unknown_format;
  uint64_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[11 + i])) << (8 * i);
  // Exact equality refuses both a cut file and one with bytes after its seal, and it makes the two
  // substr calls below fall within the file. The sum is taken in 64 bits and cannot overflow with
  // a 32-bit length.
  if (bytes.size() != kHeaderSize + length + kSealSize) return StateRefusal::corrupt;
  const std::string_view sealed = bytes.substr(0, kHeaderSize + length);
  const std::string expected = seal_of(sealed, key);
  // A wrong key ends here as well, since it cannot be told from changed bytes. The payload is
  // copied out only after this comparison.
  if (!equal_in_constant_time(bytes.substr(sealed.size()), expected)) return StateRefusal::not_vouched;
  return std::string(bytes.substr(kHeaderSize, length));
}

// decode_file_state reads the fields in exactly this order and nothing in the bytes names them, so
// both functions have to change together, and kKeptStateFormat with them.
std::string encode_file_state(const KeptFileState& state) {
  std::string out;
  put_text(out, state.name);
  put_varint(out, state.versions.size());
  for (const KeptVersion& v : state.versions) {
    put_varint(out, v.size);
    put_text(out, v.part_name);
    put_varint(out, v.evidence.size());
    for (const auto& [tag, value] : v.evidence) {
      put_varint(out, tag);
      put_varint(out, value);
    }
    put_varint(out, v.stretches.size());
    uint64_t at = 0;
    for (const KeptStretch& s : v.stretches) {
      // Each stretch is stored as the gap since the end of the one before, then its length: [100,
      // 250) and [300, 310) become 100, 150 and 50, 10. The stretches must be in order and must
      // not overlap, or the unsigned gap wraps around.
      put_varint(out, s.start - at);
      put_varint(out, s.end - s.start);
      out.push_back(static_cast<char>(s.standing));
      put_varint(out, s.root);
      put_varint(out, s.copy);
      at = s.end;
    }
    put_varint(out, v.waiting.size());
    for (const KeptWaiting& w : v.waiting) {
      put_varint(out, w.at);
      put_varint(out, w.copy);
      put_varint(out, w.epoch);
      put_varint(out, w.estimate);
      put_varint(out, w.size);
      put_varint(out, w.below);
      put_varint(out, w.above);
    }
    out.append(reinterpret_cast<const char*>(v.image_digest.data()), v.image_digest.size());
  }
  put_varint(out, state.waiting_bytes);
  out.append(reinterpret_cast<const char*>(state.waiting_digest.data()), state.waiting_digest.size());
  return out;
}

std::optional<KeptFileState> decode_file_state(std::string_view payload) {
  Cursor in(payload);
  KeptFileState state;
  state.name = in.text(kMaxNameBytes);
  if (state.name.empty()) return std::nullopt;
  const uint64_t versions = in.varint(kMaxKeptVersions);
  for (uint64_t k = 0; k < versions && in.good(); ++k) {
    KeptVersion v;
    v.size = in.varint();
    v.part_name = in.text(kMaxPartNameBytes);
    if (in.good() && !plain_file_name(v.part_name)) return std::nullopt;
    const uint64_t evidence = in.varint(kMaxEvidence);
    for (uint64_t e = 0; e < evidence && in.good(); ++e) {
      // The tag is read in a statement of its own because the order in which call arguments are
      // evaluated is not fixed, and the value follows the tag in the payload.
      const auto tag = static_cast<uint32_t>(in.varint(UINT32_MAX));
      v.evidence.emplace_back(tag, in.varint());
    }
    // Every stretch takes at least five bytes of the payload: a count beyond that is a lie.
    const uint64_t stretches = in.varint(in.left() / 5);
    v.stretches.reserve(static_cast<size_t>(stretches));
    uint64_t at = 0;
    for (uint64_t s = 0; s < stretches && in.good(); ++s) {
      KeptStretch stretch;
      // The limits are the room left in the version. With a size of 1000 and the last stretch
      // ending at 250, the gap may be at most 750; after a gap of 50 the length may be at most
      // 700.
      const uint64_t gap = in.varint(v.size - at);
      stretch.start = at + gap;
      const uint64_t length = in.varint(v.size - stretch.start);
      if (length == 0) return std::nullopt;
      stretch.end = stretch.start + length;
      stretch.standing = in.byte();
      if (stretch.standing > kMaxStanding) return std::nullopt;
      stretch.root = static_cast<uint32_t>(in.varint(UINT32_MAX));
      stretch.copy = static_cast<uint32_t>(in.varint(UINT32_MAX));
      at = stretch.end;
      v.stretches.push_back(stretch);
    }
    // Every waiting run takes at least seven bytes.
    const uint64_t waiting = in.varint(in.left() / 7);
    for (uint64_t w = 0; w < waiting && in.good(); ++w) {
      KeptWaiting run;
      run.at = in.varint();
      run.copy = static_cast<uint32_t>(in.varint(UINT32_MAX));
      run.epoch = static_cast<uint32_t>(in.varint(UINT32_MAX));
      run.estimate = in.varint(v.size);
      run.size = in.varint(v.size - run.estimate);
      run.below = in.varint();
      run.above = in.varint();
      v.waiting.push_back(run);
    }
    in.raw(v.image_digest);
    state.versions.push_back(std::move(v));
  }
  state.waiting_bytes = in.varint();
  in.raw(state.waiting_digest);
  // This has to wait until here because waiting_bytes comes after the versions in the payload.
  // Comparing the size with what is left after `at` avoids a sum that could overflow: of 100
  // waiting bytes, a run of 20 at 90 is refused, as 20 is more than 10.
  for (const KeptVersion& v : state.versions) {
    for (const KeptWaiting& w : v.waiting) {
      if (w.at > state.waiting_bytes || w.size > state.waiting_bytes - w.at) return std::nullopt;
    }
  }
  // The loops above stop early once the cursor is no longer good, so a half-read state is dropped
  // here. Bytes left over are refused too.
  if (!in.good() || in.left() != 0) return std::nullopt;
  return state;
}

StateDigest sha256(std::string_view bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  StateDigest digest{};
  gsize length = digest.size();
  g_checksum_get_digest(sum.get(), digest.data(), &length);
  return digest;
}

// Only the bytes inside the stretches are digested, in the order given, and their offsets are not:
// [0, 10) and [20, 30) give the digest of 20 bytes. The gaps may hold anything without changing
// the result.
Result<StateDigest> image_digest(int fd, std::span<const KeptStretch> stretches) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kDigestBlock);
  for (const KeptStretch& s : stretches) {
    for (uint64_t at = s.start; at < s.end;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestBlock, s.end - at));
      const ssize_t got = ::pread(fd, block.get(), want, static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      // A hole past the image's end reads as nothing; it is digested as zeros, as it reads.
      const size_t taken = got == 0 ? want : static_cast<size_t>(got);
      if (got == 0) std::memset(block.get(), 0, want);
      g_checksum_update(sum.get(), block.get(), static_cast<gssize>(taken));
      at += taken;
    }
  }
  StateDigest digest{};
  gsize length = digest.size();
  g_checksum_get_digest(sum.get(), digest.data(), &length);
  return digest;
}

// Until the rename the file under `name` is untouched, so a failure on the way there leaves the
// earlier state readable.
Result<void> write_state_file(int folder_fd, const std::string& name, std::string_view bytes) {
  const std::string temporary = new_name(name);
  (void)::unlinkat(folder_fd, temporary.c_str(), 0);
  // O_EXCL makes the open fail if something took the name after the unlink, so the bytes never go
  // into a file that was already there.
  UniqueFd fd(::openat(folder_fd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return os_error(errno);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because the unlink may overwrite it. A write that takes nothing is
      // reported as a full disk; repeating it could loop forever.
      const int error = n < 0 ? errno : ENOSPC;
      (void)::unlinkat(folder_fd, temporary.c_str(), 0);
      return os_error(error);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on the device before the rename, or a crash could leave the final name on an
  // empty or partly written file.
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      (void)::unlinkat(folder_fd, temporary.c_str(), 0);
      return os_error(error);
    }
  }
  fd.reset();
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) {
    const int error = errno;
    (void)::unlinkat(folder_fd, temporary.c_str(), 0);
    return os_error(error);
  }
  // The rename itself reaches the device with the folder.
  (void)::fsync(folder_fd);
  return ok();
}

// A missing file is a success with an empty optional, whereas an empty file gives an empty string;
// every other trouble is an error.
Result<std::optional<std::string>> read_state_file(int folder_fd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, which the regular
  // file check below then refuses. O_NOFOLLOW makes a symbolic link fail to open.
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return os_error(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return os_error(EINVAL);
  if (static_cast<uint64_t>(info.st_size) > kMaxStateFileBytes) return os_error(EFBIG);
  std::string bytes;
  char block[1 << 14];
  while (true) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
    // Checked again while reading, as the file may grow after fstat.
    if (bytes.size() > kMaxStateFileBytes) return os_error(EFBIG);
  }
  return std::optional<std::string>(std::move(bytes));
}

// The rename replaces an earlier refused file of this name, so at most one is kept. If it fails,
// the file is deleted instead, so that the next run does not meet it again.
void set_state_aside(int folder_fd, const std::string& name) {
  const std::string refused = name + "-refused";
  if (::renameat(folder_fd, name.c_str(), folder_fd, refused.c_str()) != 0) {
    (void)::unlinkat(folder_fd, name.c_str(), 0);
  }
}

void remove_state_file(int folder_fd, const std::string& name) {
  (void)::unlinkat(folder_fd, name.c_str(), 0);
}

struct StreamedStateFile::Digest {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum{g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free};
};

StreamedStateFile::StreamedStateFile(int folder_fd, std::string name, int fd)
    : folder_fd_(folder_fd), name_(std::move(name)), fd_(fd), digest_(std::make_unique<Digest>()) {}

// The source's descriptor becomes -1, so its destructor does nothing; otherwise it would close the
// descriptor and delete the temporary file that the new object is still writing.
StreamedStateFile::StreamedStateFile(StreamedStateFile&& other) noexcept
    : folder_fd_(other.folder_fd_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      digest_(std::move(other.digest_)) {}

// A descriptor still open means that commit did not get as far as closing it, so the unfinished
// file is removed. The folder's descriptor is only borrowed and must stay open until then.
StreamedStateFile::~StreamedStateFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  (void)::unlinkat(folder_fd_, new_name(name_).c_str(), 0);
}

Result<StreamedStateFile> StreamedStateFile::create(int folder_fd, std::string name) {
  const std::string temporary = new_name(name);
  (void)::unlinkat(folder_fd, temporary.c_str(), 0);
  const int fd = ::openat(folder_fd, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  return StreamedStateFile(folder_fd, std::move(name), fd);
}

Result<void> StreamedStateFile::append(std::span<const uint8_t> bytes) {
  // The digest takes the bytes before they are written, so after a failed append it no longer
  // agrees with the file, and size_ leaves the failed piece out.
  g_checksum_update(digest_->sum.get(), bytes.data(), static_cast<gssize>(bytes.size()));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  size_ += bytes.size();
  return ok();
}

Result<StateDigest> StreamedStateFile::commit() {
  // On a failed sync fd_ stays open, which leaves the removal of the temporary file to the
  // destructor. Once the descriptor is given up below, a failed rename has to remove it here.
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  ::close(std::exchange(fd_, -1));
  if (::renameat(folder_fd_, new_name(name_).c_str(), folder_fd_, name_.c_str()) != 0) {
    const int error = errno;
    (void)::unlinkat(folder_fd_, new_name(name_).c_str(), 0);
    return os_error(error);
  }
  (void)::fsync(folder_fd_);
  // Reading the digest ends the checksum, so nothing can be appended after a commit. It covers the
  // bytes as they were handed to append; the file is not read back.
  StateDigest digest{};
  gsize length = digest.size();
  g_checksum_get_digest(digest_->sum.get(), digest.data(), &length);
  return digest;
}

// Unlike image_digest, a file that ends before `size` is an error (EIO) and is not filled up with
// zeros. Bytes beyond `size` are not looked at, and pread leaves the descriptor's own position
// alone.
Result<StateDigest> file_digest(int fd, uint64_t size) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kDigestBlock);
  for (uint64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestBlock, size - at));
    const ssize_t got = ::pread(fd, block.get(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return os_error(got < 0 ? errno : EIO);
    g_checksum_update(sum.get(), block.get(), got);
    at += static_cast<uint64_t>(got);
  }
  StateDigest digest{};
  gsize length = digest.size();
  g_checksum_get_digest(sum.get(), digest.data(), &length);
  return digest;
}

}  // namespace zelvan
