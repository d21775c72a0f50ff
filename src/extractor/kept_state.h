// Kept state: what the engine leaves in the output folder so that the next run into the same
// folder goes on where this one stopped, and how it is sealed so that it is trusted only when
// this program wrote it for this user.
//
// A state file is an envelope around a payload:
//
//   "ZLVSTATE"  8 bytes, the magic
//   kind        1 byte: 1 the state of one file being assembled, 2 the folder's ledger
//   format      2 bytes, little endian: the payload's layout (kKeptStateFormat)
//   length      4 bytes, little endian: the payload's size
//   payload     `length` bytes
//   seal        32 bytes: HMAC-SHA-256 over everything before it, keyed with the user's state key
//
// The state key is 32 random bytes kept in the user's own state directory (0600), never in the
// output folder: the output folder may be a stick that others write to, and a state file is
// evidence about bytes. A file's state carries, for each version of it, a digest of the bytes
// its image holds at the placed offsets, so the seal vouches for the image too: a planted or
// edited state, a state put beside another image, or an image changed after its state was
// written, is refused, and no byte that no copy carried can be taken for a placed one.
// Whatever is refused (a foreign or corrupt file, an unknown kind or format, a seal that does
// not hold) is renamed aside ("...-refused") and never read again.
//
// A state is written whole or not at all: into "<name>-new" beside it, synced, then renamed over
// the old one and the folder synced, so a kill at any moment leaves the old state or the new.
//
// The payload of a file's state is compact (variable-length integers, the placement map as
// gaps and lengths): tens of bytes per hole, well under 1 % of any file worth assembling.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace zelvan {

using StateKey = std::array<uint8_t, 32>;
using StateDigest = std::array<uint8_t, 32>;

enum class StateKind : uint8_t { file = 1, folder = 2 };
inline constexpr uint16_t kKeptStateFormat = 1;
// Larger files are not state files of this program (a real one is a small fraction of a file).
inline constexpr uint64_t kMaxStateFileBytes = 64ull << 20;

// Why a state file was not trusted.
enum class StateRefusal {
  foreign,         // not a state file of this program, or of another kind
  unknown_format,  // written by another version of the program
  corrupt,         // cut short, too long, or a payload that does not decode
  not_vouched,     // its seal does not hold: written for another user, or edited since
};
// "not a state file of this program", ...: the text of a message about it.
std::string_view refusal_text(StateRefusal refusal);

// The envelope around `payload`, sealed with `key`.
std::string seal_state(StateKind kind, std::string_view payload, const StateKey& key);
// The payload, when the envelope is of `kind` and format and its seal holds.
std::variant<std::string, StateRefusal> unseal_state(StateKind kind, std::string_view bytes,
                                                     const StateKey& key);

// The state of one file being assembled.
struct KeptStretch {
  uint64_t start = 0;
  uint64_t end = 0;      // [start, end), never empty
  uint8_t standing = 0;  // how well the bytes are backed, as the store counts it (below 16)
  uint32_t root = 0;     // the copy the placement's offset rests on
  uint32_t copy = 0;     // the copy whose bytes these are
  bool operator==(const KeptStretch&) const = default;
};
// A run of a copy that could not be placed yet: it waits for later copies to place it by content.
// Its bytes are in the file's waiting file ("<name>.zelvan-state-wait") at `at`.
struct KeptWaiting {
  uint64_t at = 0;
  uint32_t copy = 0;
  uint32_t epoch = 0;  // runs of one copy and epoch lie at known distances from each other
  uint64_t estimate = 0;
  uint64_t size = 0;
  uint64_t below = 0;  // how far below and above the estimate it may lie
  uint64_t above = 0;
  bool operator==(const KeptWaiting&) const = default;
};
struct KeptVersion {
  uint64_t size = 0;
  std::string part_name;  // the image, a file name in the same folder as the state
  // Counts the store keeps about the version (copies seen, copies contradicting), by tag.
  std::vector<std::pair<uint32_t, uint64_t>> evidence;
  std::vector<KeptStretch> stretches;  // in order, not overlapping, inside [0, size)
  std::vector<KeptWaiting> waiting;    // each inside [0, size)
  StateDigest image_digest{};          // image_digest of the image over `stretches`
  bool operator==(const KeptVersion&) const = default;
};
struct KeptFileState {
  std::string name;  // the file's display name, so that a state moved beside another is refused
  std::vector<KeptVersion> versions;
  // The waiting file's size and SHA-256 (its runs' bytes, end to end); 0 and zeros without one.
  uint64_t waiting_bytes = 0;
  StateDigest waiting_digest{};
  bool operator==(const KeptFileState&) const = default;
};
inline constexpr size_t kMaxKeptVersions = 16;

std::string encode_file_state(const KeptFileState& state);
// Nothing when the payload does not decode to a state that holds together.
std::optional<KeptFileState> decode_file_state(std::string_view payload);

// SHA-256 over the bytes of `stretches` as the image `fd` holds them, in order.
[[nodiscard]] Result<StateDigest> image_digest(int fd, std::span<const KeptStretch> stretches);

// SHA-256 of `bytes`.
StateDigest sha256(std::string_view bytes);

// Writes `bytes` as `name` in `folder_fd` whole or not at all (see above); `name`-new is the
// temporary file. Nothing is written through a link at either name.
[[nodiscard]] Result<void> write_state_file(int folder_fd, const std::string& name, std::string_view bytes);
// A large state file written piece by piece, whole or not at all as write_state_file writes:
// into `name`-new, then synced and renamed by commit(). Dropped without commit, it leaves
// nothing. It digests what it writes.
class StreamedStateFile {
 public:
  [[nodiscard]] static Result<StreamedStateFile> create(int folder_fd, std::string name);
  StreamedStateFile(StreamedStateFile&& other) noexcept;
  StreamedStateFile& operator=(StreamedStateFile&&) = delete;
  ~StreamedStateFile();
  [[nodiscard]] Result<void> append(std::span<const uint8_t> bytes);
  uint64_t size() const { return size_; }
  // The SHA-256 of everything appended, once the file has its name.
  [[nodiscard]] Result<StateDigest> commit();

 private:
  StreamedStateFile(int folder_fd, std::string name, int fd);
  int folder_fd_ = -1;
  std::string name_;
  int fd_ = -1;
  uint64_t size_ = 0;
  struct Digest;
  std::unique_ptr<Digest> digest_;
};

// The SHA-256 of the first `size` bytes of `fd`; an error when it is shorter.
[[nodiscard]] Result<StateDigest> file_digest(int fd, uint64_t size);

// The bytes of the regular file `name` in `folder_fd`; nothing when there is none. A file
// larger than kMaxStateFileBytes, or one that is not a regular file, reads as an error.
[[nodiscard]] Result<std::optional<std::string>> read_state_file(int folder_fd, const std::string& name);
// Renames `name` to `name`-refused (replacing an older one); removes it when that fails.
void set_state_aside(int folder_fd, const std::string& name);
// Removes `name` (a state whose file is complete, or that this run took over).
void remove_state_file(int folder_fd, const std::string& name);

}  // namespace zelvan
