#include "extractor/ts_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "extractor/payload_filter.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::ScratchDir;
using test::TsStreamBuilder;
using test::write_file;
using test::write_parts;

struct ReadOutcome {
  std::vector<TsPacket> packets;
  std::vector<ExtractionEvent> events;
  std::string error;  // empty when the data ended normally
  uint64_t consumed = 0;
  std::vector<uint64_t> consumed_after;  // the count right after each packet
  size_t unit_size = 0;
  size_t searches = 0;  // calls that stepped over kSearchStep bytes without a packet
};

ReadOutcome read_all(const std::vector<std::filesystem::path>& sources) {
  ReadOutcome out;
  TsReader reader(sources);
  TsPacket packet;
  for (;;) {
    const auto got = reader.next_packet(packet);
    for (auto& e : reader.take_events()) out.events.push_back(std::move(e));
    if (!got) {
      out.error = got.error();
      break;
    }
    if (*got == PacketRead::ended) break;
    if (*got == PacketRead::searching) {
      ++out.searches;
      continue;
    }
    out.packets.push_back(packet);
    out.consumed_after.push_back(reader.consumed_bytes());
  }
  out.consumed = reader.consumed_bytes();
  out.unit_size = reader.unit_size();
  return out;
}

// A small stream with several PIDs and payloads that hold no sync byte, so that only real
// packet starts can be mistaken for one.
TsStreamBuilder sample_stream(size_t data_bytes = 3000) {
  TsStreamBuilder b(6530);
  b.add_pat_pmt().add_other_pid(100, 3).add_data(std::string(data_bytes, 'd')).add_null_packets(2);
  return b;
}

TEST(TsReader, UnitSizesAndGarbageYieldThePacketsOfThePlainStream) {
  struct Case {
    const char* why;
    size_t unit;
    std::string leading;
    size_t expected_unit;
  };
  const Case cases[] = {
      {"plain 188-byte packets", 188, "", 188},
      {"4 bytes before each packet", 192, "", 192},
      {"16 bytes after each packet", 204, "", 204},
      {"leading garbage is stepped over", 188, std::string(1000, '\x01'), 188},
      {"a stray sync byte without a partner one unit later", 188, "\x47", 188},
      {"garbage before 204-byte units", 204, std::string(333, '\x00') + "\x47\x47", 204},
      {"a sync byte at the last place detection looks at", 204, std::string(65535, '\x00'), 204},
  };
  for (const auto& c : cases) {
    TsStreamBuilder b = sample_stream();
    const auto expected = b.built_packets();
    std::string bytes = c.leading + b.unit_size(c.unit).build();
    ScratchDir dir;
    write_file(dir / "rec.ts", bytes);
    const auto got = read_all({dir / "rec.ts"});
    EXPECT_EQ(got.error, "") << c.why;
    EXPECT_EQ(got.unit_size, c.expected_unit) << c.why;
    EXPECT_EQ(got.packets, expected) << c.why;
    EXPECT_EQ(got.consumed, bytes.size()) << c.why;
    // Right after each packet every byte up to the next sync byte has been stepped past (the
    // session's bytes at the last match): a 192-byte unit's 4 leading bytes are stepped with the
    // packet before them.
    const size_t ahead = c.unit == 192 ? 4 : 0;
    for (size_t k = 0; k < got.consumed_after.size(); ++k) {
      const uint64_t stepped = bytes.size() - (got.packets.size() - 1 - k) * c.unit + ahead;
      ASSERT_EQ(got.consumed_after[k], std::min<uint64_t>(stepped, bytes.size())) << c.why << ", packet " << k;
    }
  }
}

TEST(TsReader, DetectionLooksOnlyAtTheFirst64KiB) {
  // The first sync byte lies just past the detection window, so the size stays 188 and the
  // 204-byte units are read out of step.
  TsStreamBuilder b = sample_stream();
  const std::string bytes = std::string(65536, '\x00') + b.unit_size(204).build();
  ScratchDir dir;
  write_file(dir / "rec.ts", bytes);
  const auto got = read_all({dir / "rec.ts"});
  EXPECT_EQ(got.unit_size, 188u);
  EXPECT_LT(got.packets.size(), b.built_packets().size());
  EXPECT_EQ(got.consumed, bytes.size());
}

TEST(TsReader, DamageInsideTheStreamCostsOnlyTheDamagedBytes) {
  struct Case {
    const char* why;
    std::string garbage;
  };
  const Case cases[] = {
      {"garbage without sync bytes", std::string(77, '\x11')},
      {"garbage full of lone sync bytes", '\x00' + std::string(50, '\x47') + std::string(300, '\x00')},
      {"the back half of a packet, its sync byte lost", std::string(94, '\x02')},
  };
  for (const auto& c : cases) {
    TsStreamBuilder b(6530);
    b.add_data(std::string(2000, 'a'));
    b.add_garbage(c.garbage).add_data(std::string(2000, 'b'));
    const std::string bytes = b.build();
    ScratchDir dir;
    write_file(dir / "rec.ts", bytes);
    const auto got = read_all({dir / "rec.ts"});
    ASSERT_EQ(got.packets.size(), b.packet_count()) << c.why;
    EXPECT_EQ(got.packets, b.built_packets()) << c.why;
    EXPECT_EQ(got.consumed, bytes.size()) << c.why;
  }
}

TEST(TsReader, AShortTailIsConsumedAndDropped) {
  // 10 × 188 + 100 bytes: ten packets, and every byte counted as consumed.
  TsStreamBuilder b(6530);
  b.add_other_pid(100, 11).truncate_end(88);
  const std::string bytes = b.build();
  ASSERT_EQ(bytes.size(), 10u * 188 + 100);
  ScratchDir dir;
  write_file(dir / "rec.ts", bytes);
  TsReader reader({dir / "rec.ts"});
  TsPacket packet;
  int packets = 0;
  for (;;) {
    const auto got = reader.next_packet(packet);
    ASSERT_TRUE(got);
    if (*got == PacketRead::ended) break;
    ++packets;
  }
  EXPECT_EQ(packets, 10);
  EXPECT_EQ(reader.consumed_bytes(), bytes.size());
  // The end is reported again, with nothing more consumed.
  const auto again = reader.next_packet(packet);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, PacketRead::ended);
  EXPECT_EQ(reader.consumed_bytes(), bytes.size());
}

TEST(TsReader, RecordingsFormOneStreamWhereverTheyAreSplit) {
  TsStreamBuilder b = sample_stream(20000);
  const std::string bytes = b.unit_size(192).build();
  struct Case {
    const char* why;
    std::vector<size_t> offsets;
  };
  const Case cases[] = {
      {"split at a unit boundary", {192 * 5}},
      {"split inside a packet header", {192 * 5 + 4 + 2}},
      {"split just after a sync byte", {192 * 7 + 5}},
      {"split inside the unit prefix", {192 * 3 + 1}},
      {"an empty first recording", {0}},
      {"an empty recording in the middle", {1000, 1000}},
      {"many small parts", {100, 300, 301, 2000, 4000, 4100}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto parts = write_parts(dir.path(), bytes, c.offsets);
    const auto got = read_all(parts);
    EXPECT_EQ(got.error, "") << c.why;
    EXPECT_EQ(got.packets, b.built_packets()) << c.why;
    EXPECT_EQ(got.consumed, bytes.size()) << c.why;
    EXPECT_EQ(got.events.size(), parts.size()) << c.why;
  }
}

TEST(TsReader, TheUnitSizeOfTheFirstBufferHoldsForLaterRecordings) {
  // A 204-byte recording sets the size; a following 188-byte recording is read in 204-byte
  // steps, so of its packets only the first (met in sync) and the last (nothing after it to
  // contradict it) come out.
  TsStreamBuilder first(6530);
  first.add_other_pid(100, 10);
  TsStreamBuilder second(6530);
  second.add_other_pid(200, 10);
  ScratchDir dir;
  write_file(dir / "a.ts", first.unit_size(204).build());
  write_file(dir / "b.ts", second.build());
  const auto got = read_all({dir / "a.ts", dir / "b.ts"});
  EXPECT_EQ(got.unit_size, 204u);
  ASSERT_EQ(got.packets.size(), 12u);
  EXPECT_EQ(got.packets[10], second.packet(0));
  EXPECT_EQ(got.packets[11], second.packet(9));
  EXPECT_EQ(got.consumed, 10u * 204 + 10 * 188);
}

TEST(TsReader, SourceOpenedDescribesEachRecording) {
  ScratchDir dir;
  TsStreamBuilder b(6530);
  b.add_other_pid(100, 2);
  write_file(dir / "one.ts", b.build());
  write_file(dir / "two.ts", "");
  const std::filesystem::path odd = dir / std::string("bad\xFFname.ts");
  write_file(odd, b.build());
  const auto got = read_all({dir / "one.ts", dir / "two.ts", odd});
  const std::vector<ExtractionEvent> expected = {
      event::SourceOpened{(dir / "one.ts").string(), 0, 3, 376},
      event::SourceOpened{(dir / "two.ts").string(), 1, 3, 0},
      event::SourceOpened{(dir / "bad").string() + "\xEF\xBF\xBDname.ts", 2, 3, 376},
  };
  EXPECT_EQ(got.events, expected);
  EXPECT_EQ(got.packets.size(), 4u);
}

TEST(TsReader, TheNextRecordingIsOpenedWhenARefillReachesIt) {
  // 3000 packets do not fit the 512 KiB buffer (2788 whole packets and 164 bytes do). The
  // refill comes when fewer than two packets remain unread, that is on the 2788th call, and
  // it reads on into the second recording.
  TsStreamBuilder big(6530);
  big.add_other_pid(100, 3000);
  TsStreamBuilder small(6530);
  small.add_other_pid(100, 5);
  ScratchDir dir;
  write_file(dir / "big.ts", big.build());
  write_file(dir / "small.ts", small.build());

  TsReader reader({dir / "big.ts", dir / "small.ts"});
  TsPacket packet;
  std::vector<size_t> opened_at_call;
  for (size_t call = 1;; ++call) {
    const auto got = reader.next_packet(packet);
    ASSERT_TRUE(got);
    for (size_t i = 0, n = reader.take_events().size(); i < n; ++i) opened_at_call.push_back(call);
    if (*got == PacketRead::ended) break;
  }
  EXPECT_EQ(opened_at_call, (std::vector<size_t>{1, 2788}));
  EXPECT_EQ(reader.consumed_bytes(), 3005u * 188);
}

TEST(TsReader, PacketsReadBeforeAnOpenFailureComeOutBeforeTheError) {
  ScratchDir dir;
  TsStreamBuilder b(6530);
  b.add_other_pid(100, 7);
  write_file(dir / "a.ts", b.build());
  write_file(dir / "c.ts", b.build());
  std::filesystem::create_directory(dir / "folder.ts");
  ASSERT_EQ(::mkfifo((dir / "pipe.ts").c_str(), 0600), 0);
  const auto refused = [&](const char* name, const char* kind) {
    return "Cannot read \"" + (dir / name).string() + "\": it is " + kind + ", not a regular file";
  };
  struct Case {
    const char* why;
    std::vector<std::filesystem::path> sources;
    size_t packets_before_error;
    size_t events_before_error;
    std::string error;  // names the recording beside the system's text
  };
  const std::string missing = "Could not open the recording \"" + (dir / "missing.ts").string() + "\": ";
  const Case cases[] = {
      {"missing first recording", {dir / "missing.ts", dir / "a.ts"}, 0, 0,
       missing + "No such file or directory (os error 2)"},
      {"missing second recording", {dir / "a.ts", dir / "missing.ts", dir / "c.ts"}, 7, 1,
       missing + "No such file or directory (os error 2)"},
      {"a folder is refused", {dir / "a.ts", dir / "folder.ts"}, 7, 1, refused("folder.ts", "a folder")},
      // Opening a pipe would wait for a writer for ever.
      {"a named pipe is refused without waiting", {dir / "a.ts", dir / "pipe.ts"}, 7, 1,
       refused("pipe.ts", "a named pipe")},
      {"a device is refused", {"/dev/zero"}, 0, 0, "Cannot read \"/dev/zero\": it is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    TsReader reader(c.sources);
    TsPacket packet;
    size_t packets = 0;
    std::vector<ExtractionEvent> events;
    Result<PacketRead> got = PacketRead::ended;
    for (;;) {
      got = reader.next_packet(packet);
      if (!got || *got == PacketRead::ended) break;
      ++packets;
      for (auto& e : reader.take_events()) events.push_back(std::move(e));
    }
    ASSERT_FALSE(got) << c.why;
    EXPECT_EQ(got.error(), c.error) << c.why;
    EXPECT_EQ(packets, c.packets_before_error) << c.why;
    EXPECT_EQ(events.size(), c.events_before_error) << c.why;
    // The failing recording's sourceOpened arrives with the error, and only once.
    const auto with_error = reader.take_events();
    const size_t failing = c.packets_before_error == 0 ? 0 : 1;
    ASSERT_EQ(with_error.size(), 1u) << c.why;
    const auto& opened = std::get<event::SourceOpened>(with_error[0]);
    EXPECT_EQ(opened.path, c.sources[failing].string()) << c.why;
    EXPECT_EQ(opened.index, failing) << c.why;
    const auto again = reader.next_packet(packet);
    ASSERT_FALSE(again) << c.why;
    EXPECT_EQ(again.error(), c.error) << c.why;
    EXPECT_TRUE(reader.take_events().empty()) << c.why;
  }
}

TEST(TsReader, NothingToReadEndsAtOnce) {
  ScratchDir dir;
  write_file(dir / "empty.ts", "");
  write_file(dir / "junk.ts", std::string(5000, '\x33'));
  struct Case {
    const char* why;
    std::vector<std::filesystem::path> sources;
    uint64_t consumed;
    size_t events;
  };
  const Case cases[] = {
      {"no recordings", {}, 0, 0},
      {"an empty recording", {dir / "empty.ts"}, 0, 1},
      {"bytes without any sync byte", {dir / "junk.ts"}, 5000, 1},
  };
  for (const auto& c : cases) {
    const auto got = read_all(c.sources);
    EXPECT_EQ(got.error, "") << c.why;
    EXPECT_TRUE(got.packets.empty()) << c.why;
    EXPECT_EQ(got.consumed, c.consumed) << c.why;
    EXPECT_EQ(got.events.size(), c.events) << c.why;
  }
}

TEST(TsReader, AnyBytesAreReadToTheEndWithoutErrorOrLoss) {
  // Seeded mixtures of packets in every unit size, sync-byte-rich garbage and cut packets, split
  // into parts anywhere: the reader never fails or stalls, hands out only sync-led packets, and
  // accounts for every byte; the filter takes every packet it is given.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::string bytes;
    for (int piece = 0; piece < 40; ++piece) {
      TsStreamBuilder b(6530);
      b.add_data(std::string(pick(2000) + 1, static_cast<char>(pick(256))));
      const size_t units[] = {188, 192, 204};
      std::string packets = b.unit_size(units[pick(3)]).build();
      packets.resize(packets.size() - pick(packets.size()));
      bytes += packets;
      std::string garbage(pick(600), '\0');
      for (auto& c : garbage) c = pick(3) == 0 ? '\x47' : static_cast<char>(pick(256));
      bytes += garbage;
    }
    std::vector<size_t> offsets;
    for (size_t i = 0, n = pick(6); i < n; ++i) offsets.push_back(pick(bytes.size() + 1));
    std::sort(offsets.begin(), offsets.end());

    ScratchDir dir;
    const auto got = read_all(write_parts(dir.path(), bytes, offsets));
    EXPECT_EQ(got.error, "") << "seed " << seed;
    EXPECT_EQ(got.consumed, bytes.size()) << "seed " << seed;
    PayloadFilter filter(6530);
    for (const auto& packet : got.packets) {
      ASSERT_EQ(packet[0], kTsSyncByte) << "seed " << seed;
      EXPECT_LE(filter.accept(packet).data.size(), 184u) << "seed " << seed;
    }
    EXPECT_EQ(filter.counters().total_packets, got.packets.size()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zelvan
