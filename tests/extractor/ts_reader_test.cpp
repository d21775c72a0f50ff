#include "extractor/ts_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "extractor/payload_filter.h"
#include "support/failing_recording_files.h"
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
  RunCounters counters;
};

ReadOutcome read_all(const std::vector<std::filesystem::path>& sources,
                     const RecordingFiles& files = real_recording_files(), std::vector<uint8_t> held = {}) {
  ReadOutcome out;
  TsReader reader(sources, files, std::move(held));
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
  out.counters = reader.counters();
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
      ASSERT_EQ(got.consumed_after[k], std::min<uint64_t>(stepped, bytes.size()))
          << c.why << ", packet " << k;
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

TEST(TsReader, EachRecordingHasItsOwnUnitSize) {
  // Receivers and copying tools leave parts of one recording in different units. A part long
  // enough to tell (64 KiB) is read in its own unit; one too short to tell alone is looked at
  // together with the part after it.
  TsStreamBuilder first(6530);
  first.add_other_pid(100, 400);  // 81 600 bytes in 204-byte units
  TsStreamBuilder second(6530);
  second.add_other_pid(200, 400);
  TsStreamBuilder third(6530);
  third.add_other_pid(300, 400);
  TsStreamBuilder tiny(6530);
  tiny.add_other_pid(400, 10);
  ScratchDir dir;
  write_file(dir / "a.ts", first.unit_size(204).build());
  write_file(dir / "b.ts", second.build());
  write_file(dir / "c.ts", third.unit_size(192).build());
  write_file(dir / "tiny.ts", tiny.unit_size(204).build());
  const auto got = read_all({dir / "a.ts", dir / "b.ts", dir / "c.ts"});
  std::vector<TsPacket> expected = first.built_packets();
  for (const auto* b : {&second, &third}) {
    const auto more = b->built_packets();
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got.packets, expected);
  EXPECT_EQ(got.consumed, 400u * (204 + 188 + 192));

  // The tiny 204-byte part sets the unit for the 188-byte part after it: of that one's packets
  // only the first (met in sync) and the last (nothing after it to contradict it) come out.
  const auto mixed = read_all({dir / "tiny.ts", dir / "b.ts"});
  EXPECT_EQ(mixed.unit_size, 204u);
  ASSERT_EQ(mixed.packets.size(), 12u);
  EXPECT_EQ(mixed.packets[10], second.packet(0));
  EXPECT_EQ(mixed.packets[11], second.packet(399));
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

TEST(TsReader, ARecordingThatCannotBeOpenedIsNamedAndTheOthersAreRead) {
  ScratchDir dir;
  TsStreamBuilder b(6530);
  b.add_other_pid(100, 7);
  write_file(dir / "a.ts", b.build());
  write_file(dir / "c.ts", b.build());
  write_file(dir / "dead.ts", b.build());
  std::filesystem::create_directory(dir / "folder.ts");
  ASSERT_EQ(::mkfifo((dir / "pipe.ts").c_str(), 0600), 0);
  const auto refused = [&](const char* name, const char* kind) {
    return "Cannot read \"" + (dir / name).string() + "\": it is " + kind + ", not a regular file";
  };
  test::FailingRecordingFiles files;
  files.unopenable = {"dead.ts"};
  struct Case {
    const char* why;
    std::vector<std::filesystem::path> sources;
    size_t unreadable_index;
    std::string message;
  };
  const Case cases[] = {
      {"missing first recording",
       {dir / "missing.ts", dir / "a.ts"},
       0,
       "No such file or directory (os error 2)"},
      {"missing second recording",
       {dir / "a.ts", dir / "missing.ts", dir / "c.ts"},
       1,
       "No such file or directory (os error 2)"},
      {"a stick that fails at the open",
       {dir / "a.ts", dir / "dead.ts", dir / "c.ts"},
       1,
       "Input/output error (os error 5)"},
      {"a folder", {dir / "a.ts", dir / "folder.ts"}, 1, refused("folder.ts", "a folder")},
      // Opening a pipe would wait for a writer for ever.
      {"a named pipe, without waiting",
       {dir / "pipe.ts", dir / "a.ts"},
       0,
       refused("pipe.ts", "a named pipe")},
  };
  for (const auto& c : cases) {
    const auto got = read_all(c.sources, files);
    EXPECT_EQ(got.error, "") << c.why;
    EXPECT_EQ(got.packets.size(), 7 * (c.sources.size() - 1)) << c.why;
    EXPECT_EQ(got.counters.unopened_recordings, 1u) << c.why;
    // Every recording has its sourceOpened, in order; the one that failed is named after it.
    std::vector<std::string> tags;
    for (const auto& e : got.events) tags.emplace_back(event_tag(e));
    std::vector<std::string> expected(c.sources.size(), "sourceOpened");
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.unreadable_index) + 1,
                    "sourceUnreadable");
    EXPECT_EQ(tags, expected) << c.why;
    const auto& named = std::get<event::SourceUnreadable>(got.events[c.unreadable_index + 1]);
    EXPECT_EQ(named.path, c.sources[c.unreadable_index].string()) << c.why;
    EXPECT_EQ(named.index, c.unreadable_index) << c.why;
    EXPECT_EQ(named.message, c.message) << c.why;
  }
}

// The packets of `b` (188-byte units) that lie wholly outside every range [start, end).
std::vector<TsPacket> packets_outside(const TsStreamBuilder& b,
                                      const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  std::vector<TsPacket> kept;
  const auto all = b.built_packets();
  for (size_t i = 0; i < all.size(); ++i) {
    const uint64_t at = i * kTsPacketSize;
    bool outside = true;
    for (const auto& [start, end] : ranges) outside = outside && (at + kTsPacketSize <= start || at >= end);
    if (outside) kept.push_back(all[i]);
  }
  return kept;
}

TEST(TsReader, UnreadableRangesCostOnlyTheirBytes) {
  // A failing stick: reads that reach the bad range return the bytes before it, reads inside it
  // fail. The reader tries once more, then skips forward and narrows the range down to 4 KiB
  // blocks: every packet outside it comes out, none made of bytes from both sides of it.
  TsStreamBuilder b(6530);
  b.add_other_pid(100, 12000);  // 2.26 MB
  const std::string bytes = b.build();
  ScratchDir dir;
  write_file(dir / "rec.ts", bytes);
  write_file(dir / "next.ts", bytes);
  struct Case {
    const char* why;
    std::vector<test::FailingRecordingFiles::BadRange> bad;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // as reported
  };
  const uint64_t size = bytes.size();
  const Case cases[] = {
      {"a read that fails once is only tried again", {{"rec.ts", 100000, 100001, 1}}, {}},
      {"a bad sector", {{"rec.ts", 1000000, 1000512}}, {{1000000, 1003520}}},
      {"a bad area of 300 KB, not on a block boundary", {{"rec.ts", 700001, 1000001}}, {{700001, 1003520}}},
      {"two bad areas",
       {{"rec.ts", 4096, 8192}, {"rec.ts", 2000000, 2100000}},
       {{4096, 8192}, {2000000, 2101248}}},
      {"bad at the very start", {{"rec.ts", 0, 5000}}, {{0, 8192}}},
      {"bad to the end: the next recording is read whole", {{"rec.ts", 2000000, size}}, {{2000000, size}}},
  };
  for (const auto& c : cases) {
    test::FailingRecordingFiles files;
    files.bad = c.bad;
    const auto got = read_all({dir / "rec.ts", dir / "next.ts"}, files);
    std::vector<std::pair<uint64_t, uint64_t>> reported;
    for (const auto& e : got.events) {
      if (const auto* r = std::get_if<event::UnreadableRange>(&e)) {
        EXPECT_EQ(r->path, (dir / "rec.ts").string()) << c.why;
        EXPECT_EQ(r->message, "Input/output error (os error 5)") << c.why;
        reported.emplace_back(r->start, r->end);
      }
    }
    EXPECT_EQ(reported, c.ranges) << c.why;
    uint64_t lost = 0;
    for (const auto& [start, end] : c.ranges) lost += end - start;
    std::vector<TsPacket> expected = packets_outside(b, c.ranges);
    const auto whole = b.built_packets();
    expected.insert(expected.end(), whole.begin(), whole.end());
    EXPECT_EQ(got.packets, expected) << c.why;
    EXPECT_EQ(got.counters.unreadable_ranges, c.ranges.size()) << c.why;
    EXPECT_EQ(got.counters.unreadable_bytes, lost) << c.why;
    EXPECT_EQ(got.consumed, 2 * size - lost) << c.why;
  }
}

TEST(TsReader, HeldStartBytesAreNotReadAgain) {
  TsStreamBuilder b(6530);
  b.add_other_pid(100, 5000);
  const std::string bytes = b.build();
  ScratchDir dir;
  write_file(dir / "rec.ts", bytes);
  const std::vector<uint8_t> held(bytes.begin(), bytes.begin() + 300001);
  test::FailingRecordingFiles files;
  const auto got = read_all({dir / "rec.ts"}, files, held);
  EXPECT_EQ(got.packets, b.built_packets());
  EXPECT_EQ(files.bytes_read, bytes.size() - held.size());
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
