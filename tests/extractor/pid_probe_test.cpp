/*
 * Writes small recordings to files and checks which of two candidate PIDs probe_pid picks by
 * searching their payloads for a magic. kPrimaryPid wins whenever it has a magic and is also the
 * answer when neither has one, so kSecondaryPid comes back only if it alone has a magic. The later
 * tests check how many packets of each recording are searched, which depends on the number of
 * recordings.
 */
#include "extractor/pid_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::ScratchDir;
using test::TsStreamBuilder;
using test::write_file;

const std::string kMagic(test::kRecordMagicBytes);

std::string on_pid(uint16_t pid, const std::string& payload) {
  TsStreamBuilder b(pid);
  b.add_bare_payload(payload);
  return b.build();
}

// Recordings written to files; nullopt stands for a path that does not exist.
uint16_t probe(const std::vector<std::optional<std::string>>& recordings) {
  ScratchDir dir;
  std::vector<std::filesystem::path> paths;
  for (size_t i = 0; i < recordings.size(); ++i) {
    paths.push_back(dir / ("rec" + std::to_string(i) + ".ts"));
    // The path is listed either way, so nullopt names a file that was never written, while an
    // empty string makes an existing file of no bytes.
    if (recordings[i]) write_file(paths.back(), *recordings[i]);
  }
  return probe_pid(paths);
}

TEST(PidProbe, PicksTheFirstCandidateWithAMagic) {
  const std::string filler(300, 'z');
  // The secondary PID's packet ends with three bytes of the magic, and the rest follows first on
  // the primary PID, then on the secondary. One shared tail would join the halves across PIDs and
  // pick kPrimaryPid.
  TsStreamBuilder interleaved(kSecondaryPid);
  interleaved.add_bare_payload(std::string(181, 'z') + kMagic.substr(0, 3));
  interleaved.add_bare_payload(kMagic.substr(3) + filler, kPrimaryPid);
  interleaved.add_bare_payload(kMagic.substr(3) + filler);
  struct Case {
    const char* why;
    std::vector<std::optional<std::string>> recordings;
    uint16_t pid;
  };
  // With magics on both PIDs the secondary's recording comes first and the primary still wins, so
  // a hit on the secondary cannot end the search. In the case of two recordings, 182 + 2 bytes
  // fill a packet and the magic goes on in the next file, so the tail has to outlast the end of a
  // recording.
  const Case cases[] = {
      {"no recordings", {}, kPrimaryPid},
      {"magics on 258 only", {on_pid(kSecondaryPid, filler + kMagic + filler)}, kSecondaryPid},
      {"magics on both", {on_pid(kSecondaryPid, kMagic), on_pid(kPrimaryPid, kMagic)}, kPrimaryPid},
      {"no magics", {on_pid(kSecondaryPid, filler), on_pid(kPrimaryPid, filler)}, kPrimaryPid},
      {"a magic on another PID", {on_pid(100, kMagic)}, kPrimaryPid},
      {"a magic with a byte changed", {on_pid(kSecondaryPid, "\xCA\xFE\xC0\xDE\xF0\x0E")}, kPrimaryPid},
      {"a magic over two packets",
       {on_pid(kSecondaryPid, std::string(181, 'z') + kMagic + filler)},
       kSecondaryPid},
      {"each candidate keeps its own last bytes", {interleaved.build()}, kSecondaryPid},
      {"a magic over two recordings",
       {on_pid(kSecondaryPid, std::string(182, 'z') + kMagic.substr(0, 2)),
        on_pid(kSecondaryPid, kMagic.substr(2) + filler)},
       kSecondaryPid},
      {"a magic in a PES header counts too (nothing is stripped)",
       {on_pid(kSecondaryPid, std::string("\x00\x00\x01\xBD\x00\x00\x80\x00\x06", 9) + kMagic)},
       kSecondaryPid},
      {"a missing recording is passed over silently",
       {std::nullopt, on_pid(kSecondaryPid, kMagic)},
       kSecondaryPid},
      {"garbage around the packets",
       {std::string(500, '\x01') + on_pid(kSecondaryPid, kMagic)},
       kSecondaryPid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(c.recordings), c.pid) << c.why;
  }
}

TEST(PidProbe, PacketLimitPerRecording) {
  struct Case {
    size_t recordings;
    uint64_t limit;
  };
  // The limit is 400000 divided by the number of recordings, rounded down, but at least 50000:
  // 400000 / 7 gives 57142, while 400000 / 9 = 44444 is raised to 50000.
  const Case cases[] = {
      {1, 400000}, {2, 200000}, {3, 133333}, {7, 57142}, {8, 50000}, {9, 50000}, {1000, 50000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_packet_limit(c.recordings), c.limit) << c.recordings << " recordings";
  }
}

TEST(PidProbe, ReadsNoFurtherThanTheLimitInEachRecording) {
  // With eight recordings each is probed for 50 000 packets: a magic in packet 50 000 (0-based
  // 49 999) is seen, one a packet later is not, and the limit starts afresh in every recording.
  auto magic_after_nulls = [](size_t nulls) {
    TsStreamBuilder b(kSecondaryPid);
    // Null packets count towards the limit too, which puts the magic in the packet with 0-based
    // index nulls.
    b.add_null_packets(nulls).add_bare_payload(kMagic);
    return b.build();
  };
  const std::string just_inside = magic_after_nulls(49999);
  const std::string just_outside = magic_after_nulls(50000);
  const std::vector<std::optional<std::string>> empty_rest(7, std::string());
  auto with_rest = [&](std::vector<std::optional<std::string>> first) {
    // Fills the list up to eight, since the limit follows from the number of recordings. The
    // caller passes one to eight entries, as empty_rest holds only seven.
    first.insert(first.end(), empty_rest.begin(), empty_rest.begin() + (8 - first.size()));
    return first;
  };
  EXPECT_EQ(probe(with_rest({just_inside})), kSecondaryPid);
  EXPECT_EQ(probe(with_rest({just_outside})), kPrimaryPid);
  // The first recording uses up its 50000 packets without a hit; a limit shared by all recordings
  // would leave none for the second and give kPrimaryPid.
  EXPECT_EQ(probe(with_rest({just_outside, on_pid(kSecondaryPid, kMagic)})), kSecondaryPid);
}

}  // namespace
}  // namespace zelvan
