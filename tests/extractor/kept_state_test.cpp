/*
 * Checks the saved state of partly placed files layer by layer: encoding it to a payload, sealing
 * the payload with a kind and a key, digesting the placed parts of an image, and replacing the
 * state file on disk. A state goes through encode and seal, and comes back through unseal and then
 * decode. The disk test stores plain strings, so it does not depend on the seal or the encoding.
 * The last test checks which file names count as state files.
 */
#include "extractor/kept_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <variant>

#include "common/unique_fd.h"
#include "extractor/kept_state_names.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

// Repeats one byte through the whole key, so key_of(1) and key_of(2) differ in every byte.
StateKey key_of(uint8_t fill) {
  StateKey key{};
  key.fill(fill);
  return key;
}

// Builds a state with two versions whose values sit at the edges of what the decoder accepts. The
// second version is the first one changed in place: it has its own part name and stretches but
// shares the evidence, waiting entry and digest.
KeptFileState sample_state() {
  KeptFileState state;
  state.name = "docs/بولتن.pdf";
  KeptVersion v;
  v.size = 1'000'000;
  v.part_name = "بولتن.pdf.zelvan-part";
  v.evidence = {{1, 3}, {2, 0}};
  // Stretches are half-open, in rising order and apart: the holes are 4096 to 4280 and 900'000 to
  // 900'184, and the last stretch ends exactly at the size.
  v.stretches = {{0, 4096, 2, 1, 1}, {4280, 900'000, 1, 3, 17}, {900'184, 1'000'000, 0, 0, 5}};
  // 900'100 + 99'900 is exactly the version's size, the highest sum the decoding test below
  // allows.
  v.waiting = {{0, 5, 2, 900'100, 99'900, 4096, 1 << 20}};
  v.image_digest.fill(0xab);
  state.versions.push_back(v);
  v.part_name = "بولتن.pdf.2.zelvan-part";
  // A stretch of a single byte, the last one of the file.
  v.stretches = {{999'999, 1'000'000, 2, 4, 40}};
  state.versions.push_back(v);
  state.waiting_bytes = 99'900;
  state.waiting_digest.fill(0xcd);
  return state;
}

TEST(KeptState, SealedStateReadsBackOnlyWithItsKindAndKey) {
  const std::string payload = encode_file_state(sample_state());
  const std::string sealed = seal_state(StateKind::file, payload, key_of(1));
  auto opened = unseal_state(StateKind::file, sealed, key_of(1));
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_EQ(decode_file_state(std::get<std::string>(opened)), sample_state());

  std::string unknown_format = sealed;
  // Offset 9 lies behind the eight letters of the magic. The edit breaks the seal as well, yet
  // unknown_format is expected, so the format has to be judged before the seal.
  unknown_format[9] = 2;
  // A wrong kind or a missing magic is foreign, and an intact file sealed with another key is
  // not_vouched. A file that starts with the magic but has the wrong length is corrupt, even when
  // nothing follows the magic.
  const struct {
    const char* why;
    std::string bytes;
    StateKind kind;
    StateKey key;
    StateRefusal expected;
  } cases[] = {
      {"another user's key", sealed, StateKind::file, key_of(2), StateRefusal::not_vouched},
      {"the ledger's kind", sealed, StateKind::folder, key_of(1), StateRefusal::foreign},
      {"not a state file at all", "%PDF-1.7 ...", StateKind::file, key_of(1), StateRefusal::foreign},
      {"empty", "", StateKind::file, key_of(1), StateRefusal::foreign},
      {"a newer program's format", unknown_format, StateKind::file, key_of(1), StateRefusal::unknown_format},
      {"cut short", sealed.substr(0, sealed.size() - 1), StateKind::file, key_of(1), StateRefusal::corrupt},
      {"bytes after the seal", sealed + "x", StateKind::file, key_of(1), StateRefusal::corrupt},
      {"just the magic", "ZLVSTATE", StateKind::file, key_of(1), StateRefusal::corrupt},
  };
  for (const auto& c : cases) {
    auto refused = unseal_state(c.kind, c.bytes, c.key);
    ASSERT_TRUE(std::holds_alternative<StateRefusal>(refused)) << c.why;
    EXPECT_EQ(std::get<StateRefusal>(refused), c.expected) << c.why;
  }
}

// Any byte changed anywhere, in the payload (a stretch made confirmed, an offset moved, the
// image's digest) or in the envelope, breaks the seal.
TEST(KeptState, EveryEditedByteIsRefused) {
  const std::string sealed = seal_state(StateKind::file, encode_file_state(sample_state()), key_of(7));
  for (size_t at = 0; at < sealed.size(); ++at) {
    // XOR with a nonzero value changes the byte whatever it was; the two values flip its lowest
    // and its highest bit. Only a refusal is required, since the reason depends on which part was
    // hit.
    for (const uint8_t flip : {0x01, 0x80}) {
      std::string edited = sealed;
      edited[at] = static_cast<char>(edited[at] ^ flip);
      EXPECT_TRUE(std::holds_alternative<StateRefusal>(unseal_state(StateKind::file, edited, key_of(7))))
          << "byte " << at;
    }
  }
}

// The decoder stands alone behind the seal, yet must hold together for any payload: every
// prefix of a good payload and random bytes either decode to a state that encodes back to the
// same bytes, or to nothing.
TEST(KeptState, DecodingNeverAcceptsAnInconsistentState) {
  const std::string payload = encode_file_state(sample_state());
  for (size_t cut = 0; cut < payload.size(); ++cut) {
    EXPECT_FALSE(decode_file_state(payload.substr(0, cut))) << cut;
  }
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = payload;
    // The random value may equal the old one; the payload then decodes to the sample and still
    // passes.
    bytes[random() % bytes.size()] = static_cast<char>(random());
    if (auto decoded = decode_file_state(bytes)) {
      // Encoding back to the same bytes means that a state has just one accepted payload.
      EXPECT_EQ(encode_file_state(*decoded), bytes);
      for (const KeptVersion& v : decoded->versions) {
        // Stretches must be in order, not empty and within the size. One may start where the last
        // ended, since at may equal s.start.
        uint64_t at = 0;
        for (const KeptStretch& s : v.stretches) {
          EXPECT_LE(at, s.start);
          EXPECT_LT(s.start, s.end);
          EXPECT_LE(s.end, v.size);
          at = s.end;
        }
        for (const KeptWaiting& w : v.waiting) EXPECT_LE(w.estimate + w.size, v.size);
      }
    }
  }
  // A version count far above what the payload holds.
  EXPECT_FALSE(
      decode_file_state(std::string("\x01"
                                    "a"
                                    "\xff\xff\xff\xff\x0f",
                                    7)));
}

TEST(KeptState, ThePayloadIsASmallFractionOfTheFile) {
  // A 9 MB file at 1 % loss: a hole every 100 packets.
  KeptFileState state;
  state.name = "video/long-name-of-a-programme.mp4";
  KeptVersion v;
  v.size = 9'000'000;
  v.part_name = "long-name-of-a-programme.mp4.zelvan-part";
  // Each step of 18'400 bytes is 100 packets of 184, and the stretch covers 99 of them, 18'216
  // bytes. That makes 489 stretches in 9'000'000 bytes, and the limit of 90'000 leaves about 184
  // bytes for each.
  for (uint64_t at = 0; at + 18'400 <= v.size; at += 18'400)
    v.stretches.push_back({at, at + 18'216, 1, 3, 9});
  state.versions.push_back(v);
  const std::string sealed = seal_state(StateKind::file, encode_file_state(state), key_of(1));
  EXPECT_LT(sealed.size(), v.size / 100) << sealed.size();
}

TEST(KeptState, TheImageDigestCoversThePlacedBytesOnly) {
  test::ScratchDir dir;
  std::string image(10'000, 'a');
  test::write_file(dir / "image", image);
  // Byte 200 lies in the hole between these stretches, and byte 8999 is the last one inside the
  // second, whose end is exclusive.
  const std::vector<KeptStretch> placed = {{0, 100, 2, 1, 1}, {5000, 9000, 1, 1, 2}};
  UniqueFd fd(::open((dir / "image").c_str(), O_RDONLY));
  auto before = image_digest(fd.get(), placed);
  ASSERT_TRUE(before);

  image[200] = 'b';  // in a hole: the state still vouches for the image
  test::write_file(dir / "image", image);
  // Opened again after the rewrite, so the digest reads the file that is now at this name.
  fd = UniqueFd(::open((dir / "image").c_str(), O_RDONLY));
  auto same = image_digest(fd.get(), placed);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *before);

  image[8999] = 'b';  // a placed byte
  test::write_file(dir / "image", image);
  fd = UniqueFd(::open((dir / "image").c_str(), O_RDONLY));
  auto changed = image_digest(fd.get(), placed);
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, *before);
}

TEST(KeptState, FilesAreWrittenWholeReadBackAndSetAside) {
  test::ScratchDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const std::string name = "a.bin.zelvan-state";
  auto missing = read_state_file(folder.get(), name);
  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // there was a file. A missing file is therefore a success that holds nothing.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A temporary file left by a kill in the middle of an earlier write is no obstacle.
  test::write_file(dir / (name + "-new"), "half");
  ASSERT_TRUE(write_state_file(folder.get(), name, "first"));
  ASSERT_TRUE(write_state_file(folder.get(), name, "second"));
  EXPECT_FALSE(std::filesystem::exists(dir / (name + "-new")));
  auto read = read_state_file(folder.get(), name);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "second");

  // The refused state is moved to another name with its content kept, which also frees the name
  // for the link made below.
  set_state_aside(folder.get(), name);
  EXPECT_FALSE(std::filesystem::exists(dir / name));
  EXPECT_EQ(test::read_file(dir / (name + "-refused")), "second");

  // A link at the name is not followed, neither to read nor to write.
  test::write_file(dir / "elsewhere", "secret");
  std::filesystem::create_symlink(dir / "elsewhere", dir / name);
  // Here the outer layer is empty: a link counts as a failure, not as a missing file.
  EXPECT_FALSE(read_state_file(folder.get(), name));
  std::filesystem::create_symlink(dir / "elsewhere", dir / (name + "-new"));
  ASSERT_TRUE(write_state_file(folder.get(), name, "third"));
  // The link's target is unchanged while the name reads "third", so the write replaced both links
  // instead of writing through them.
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "secret");
  EXPECT_EQ(test::read_file(dir / name), "third");
}

// The ending decides: "state" and "zelvan-state.txt" hold the word but do not end as a state file
// does, while the -new and -refused forms count.
TEST(KeptStateNames, EveryNameTheEngineKeepsIsKnownAndNoOther) {
  for (const char* name : {"a.txt.zelvan-state", "zelvan-folder.zelvan-state", "a.txt.zelvan-state-new",
                           "a.txt.zelvan-state-refused", "zelvan-folder.zelvan-state-refused"}) {
    EXPECT_TRUE(is_kept_state_name(name)) << name;
  }
  for (const char* name :
       {"a.txt", "a.txt.zelvan-part", "zelvan-extraction-report.json", "state", "zelvan-state.txt"}) {
    EXPECT_FALSE(is_kept_state_name(name)) << name;
  }
}

}  // namespace
}  // namespace zelvan
