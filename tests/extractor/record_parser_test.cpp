#include "extractor/record_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "record_test_helpers.h"
#include "support/file_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using namespace std::string_literals;
using test::kRecordMagicBytes;
using test::parse_stream;
using test::record_bytes;
using test::record_spec;
using test::ScratchDir;

const std::string kMagic(kRecordMagicBytes);

std::string J(ExtractionEvent e) { return to_json(e); }
std::string started(const std::string& name, uint64_t expected) {
  return J(event::FileStarted{name, expected});
}
std::string completed(const std::string& name, uint64_t size, uint64_t expected, bool truncated) {
  return J(event::FileCompleted{name, size, expected, truncated});
}

// A body of `size` bytes that holds every byte value but never CA, so it cannot start a magic.
std::string plain_body(size_t size, char seed = 0) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    body[i] = c == '\xCA' ? 'x' : c;
  }
  return body;
}

// ---------------------------------------------------------------------------------------------
// Run boundaries must not matter.

TEST(RecordParser, RunsOfEverySizeGiveTheSameEventsAndFiles) {
  // One stream that visits every state and every recovery path.
  auto rejected = record_spec("x", "");
  rejected.name_len = 0;
  auto lying_name = record_spec("cut.txt", "");  // its name runs into the next record
  lying_name.name_len = 12;
  auto doubled = record_spec("second-magic.bin", "\xCA\xFE\xC0 tail \xCA"s);
  doubled.second_magic = true;
  const std::string false_magic_body = "ab" + kMagic + "not a header at all!!" + "\xCA\xFE";
  const std::string stream = "garbage\xCA\xFE" + record_bytes(rejected) + record_bytes("empty.txt", "") +
                             record_bytes(doubled) + record_bytes("fp.bin", false_magic_body) +
                             lying_name.name.substr(0, 3) /* spoils nothing: inside no record */ +
                             record_bytes(lying_name).substr(0, 24 + 7) +
                             record_bytes("cut-by-next.bin", "0123456789").substr(0, 24 + 15 + 4) +
                             record_bytes("fa\xDB\x8C\xD9\x84.txt", plain_body(40)) +
                             record_bytes("tail.bin", "unfinished").substr(0, 24 + 8 + 3);

  ScratchDir whole_dir;
  const auto whole = parse_stream(whole_dir.path(), stream);
  // The whole-stream run itself is checked by the other tests; here it must at least have
  // exercised the paths that carry state across runs.
  ASSERT_EQ(whole.outcome.counters.rejected_headers, 1u);
  ASSERT_EQ(whole.outcome.counters.false_positive_magics, 1u);
  ASSERT_EQ(whole.outcome.counters.damaged_names, 1u);
  ASSERT_EQ(whole.outcome.counters.resync_count, 1u);

  for (size_t run = 1; run <= stream.size(); ++run) {
    ScratchDir dir;
    const auto split = parse_stream(dir.path(), stream, run, test::fs_without_sync());
    ASSERT_EQ(split.events, whole.events) << "run size " << run;
    ASSERT_EQ(split.outcome.files, whole.outcome.files) << "run size " << run;
    ASSERT_EQ(split.outcome.counters, whole.outcome.counters) << "run size " << run;
    ASSERT_EQ(split.outcome.end_state, whole.outcome.end_state) << "run size " << run;
    for (const auto& file : whole.outcome.files) {
      ASSERT_EQ(test::read_file(dir / file.name), test::read_file(whole_dir / file.name))
          << file.name << ", run size " << run;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Framing and headers.

TEST(RecordParser, ExtractsARecordWithASecondMagic) {
  ScratchDir dir;
  auto layout = record_spec("photo.jpg", "JPEGDATA");
  layout.second_magic = true;
  layout.reserved = {0xAB, 0xCD};  // not interpreted
  const auto run = parse_stream(dir.path(), "noise" + record_bytes(layout));
  EXPECT_EQ(run.events,
            (std::vector<std::string>{started("photo.jpg", 8), completed("photo.jpg", 8, 8, false)}));
  EXPECT_EQ(run.outcome.counters.magics_found, 1u) << "the second magic is not counted";
  EXPECT_EQ(test::read_file(dir / "photo.jpg"), "JPEGDATA");
  EXPECT_EQ(run.outcome.end_state, "clean");
}

TEST(RecordParser, JudgesHeaders) {
  const struct {
    const char* why;
    uint64_t name_len;
    uint64_t payload_size;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"empty name", 0, 5, "name_len out of range (0)"},
      {"longest name", 1023, 5, nullptr},
      {"name one byte too long", 1024, 5, "name_len out of range (1024)"},
      {"name length is judged first", 2000, uint64_t{1} << 40, "name_len out of range (2000)"},
      {"exactly 4 GiB is accepted", 1, uint64_t{1} << 32, nullptr},
      {"one byte over 4 GiB", 1, (uint64_t{1} << 32) + 1, "payload_size too large (4294967297 bytes)"},
      {"largest u64", 1, UINT64_MAX, "payload_size too large (18446744073709551615 bytes)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string stream = kMagic + test::header_bytes(c.name_len, c.payload_size);
    const auto run = parse_stream(dir.path(), stream);
    if (c.reason) {
      EXPECT_EQ(run.events,
                std::vector<std::string>{J(event::HeaderRejected{c.name_len, c.payload_size, c.reason})})
          << c.why;
      EXPECT_EQ(run.outcome.end_state, "clean") << c.why;
      EXPECT_EQ(run.outcome.counters.rejected_headers, 1u) << c.why;
    } else {
      EXPECT_TRUE(run.events.empty()) << c.why;
      EXPECT_EQ(run.outcome.end_state, "mid-filename") << c.why;
    }
  }
}

TEST(RecordParser, DoesNotLookForAMagicInsideARejectedHeader) {
  ScratchDir dir;
  // The rejected header's last 6 bytes are a magic; they are consumed with the header. The
  // record after them is found.
  const std::string header = test::header_bytes(0, 0).substr(0, 12) + kMagic;
  const auto run = parse_stream(dir.path(), kMagic + header + record_bytes("a.txt", "A"));
  EXPECT_EQ(run.outcome.counters.magics_found, 2u);
  EXPECT_EQ(run.outcome.counters.rejected_headers, 1u);
  EXPECT_EQ(run.outcome.files, (std::vector<ExtractedFile>{{"a.txt", 1, false}}));
}

TEST(RecordParser, EmptyPayloadGivesAnEmptyFileAtOnce) {
  ScratchDir dir;
  const auto run = parse_stream(dir.path(), record_bytes("empty.txt", "") + record_bytes("next.txt", "N"));
  EXPECT_EQ(run.events,
            (std::vector<std::string>{started("empty.txt", 0), completed("empty.txt", 0, 0, false),
                                      started("next.txt", 1), completed("next.txt", 1, 1, false)}));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "empty.txt"), 0u);
}

TEST(RecordParser, WritesPersianNamesFromEveryEncoding) {
  const std::string persian = "گزارش.pdf";
  // گ ز ا ر ش . p d f as UTF-16LE code units.
  const std::string utf16le = "\xAF\x06\x32\x06\x27\x06\x31\x06\x34\x06\x2E\x00\x70\x00\x64\x00\x66\x00"s;
  const struct {
    const char* why;
    std::string name_bytes;
    std::string file;
  } cases[] = {
      {"UTF-8", persian, persian},
      {"UTF-8 padded with 00 bytes", persian + std::string(5, '\0'), persian},
      {"UTF-16LE after FF FE, with 00 00 padding", "\xFF\xFE"s + utf16le + "\0\0"s, persian},
      {"windows-1256", "\x90\xD2\xC7\xD1\xD4.pdf", persian},
      {"UTF-16BE after FE FF (Persian only: ASCII would bring 00 bytes)",
       "\xFE\xFF\x06\xAF\x06\x32\x06\x27\x06\x31\x06\x34", "گزارش"},
      {"UTF-8 after a BOM, in a piece that is not valid UTF-8", "\xEF\xBB\xBF\xD8\xB3\xC0", "س\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto run = parse_stream(dir.path(), record_bytes(c.name_bytes, "%PDF"));
    EXPECT_EQ(run.outcome.files, (std::vector<ExtractedFile>{{c.file, 4, false}})) << c.why;
    EXPECT_EQ(test::read_file(dir / c.file), "%PDF") << c.why;
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged names.

TEST(RecordParser, SalvagesNamesCutByTheNextRecord) {
  const std::string next = record_bytes("next.txt", "NEXT");
  const struct {
    const char* why;
    std::string name_bytes;  // what the header's name_len covers
    std::string after;       // the stream after those bytes
    std::string salvaged;
  } cases[] = {
      {"whole magic inside the name", "report.pdf" + next.substr(0, 8), next.substr(8), "report.pdf"},
      {"name ends with 3 magic bytes, the rest follows", "report" + next.substr(0, 3), next.substr(3),
       "report"},
      {"name ends with 5 magic bytes", "r" + next.substr(0, 5), next.substr(5), "r"},
      {"magic at the name's start salvages nothing", next.substr(0, 30), next.substr(30), ""},
      {"salvaged bytes are lossy UTF-8", "a\xFF" + next.substr(0, 6), next.substr(6), "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto layout = record_spec(c.name_bytes, "");
    layout.payload_size = 100;  // never reached: the record is dropped at its name
    const auto run = parse_stream(dir.path(), record_bytes(layout) + c.after);
    ASSERT_FALSE(run.events.empty()) << c.why;
    EXPECT_EQ(run.events.front(), J(event::DamagedName{c.name_bytes.size(), c.salvaged})) << c.why;
    EXPECT_EQ(run.outcome.counters.damaged_names, 1u) << c.why;
    EXPECT_EQ(test::read_file(dir / "next.txt"), "NEXT") << c.why;
    EXPECT_EQ(run.outcome.files, (std::vector<ExtractedFile>{{"next.txt", 4, false}})) << c.why;
  }
}

TEST(RecordParser, ShortNamesAreNeverDamaged) {
  ScratchDir dir;
  // Two bytes that begin the magic: too short to be judged cut.
  const auto run = parse_stream(dir.path(), record_bytes("\xCA\xFE", "ok"));
  EXPECT_EQ(run.outcome.counters.damaged_names, 0u);
  EXPECT_EQ(run.outcome.files.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Bodies: magic prefixes, false magics and resynchronisation.

TEST(RecordParser, KeepsBodiesThatOnlyLookLikeMagics) {
  const struct {
    const char* why;
    std::string body;
    uint64_t false_positives;
  } cases[] = {
      {"magic prefix followed by other bytes", "ab\xCA\xFE\xC0xyz"s, 0},
      {"CA at the very end", "abc\xCA"s, 0},
      {"five magic bytes at the end", "abc\xCA\xFE\xC0\xDE\xF0"s, 0},
      {"CA CA: the second CA starts a new match", "\xCA\xCA\xFE\xC0z"s, 0},
      {"prefix broken by a CA that completes the file", "\xCA\xFE\xCA"s, 0},
      {"whole magic, then no valid header", "12" + kMagic + std::string(18, '\xFF') + "end", 1},
      {"whole magic, second magic, invalid header", kMagic + kMagic + test::header_bytes(0, 1) + "rest", 2},
      {"whole magic followed by a header with the payload too large",
       "x" + kMagic + test::header_bytes(5, UINT64_MAX), 1},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto run = parse_stream(dir.path(), record_bytes("f.bin", c.body) + "trailing noise");
    EXPECT_EQ(test::read_file(dir / "f.bin"), c.body) << c.why;
    EXPECT_EQ(run.outcome.counters.false_positive_magics, c.false_positives) << c.why;
    EXPECT_EQ(run.outcome.files, (std::vector<ExtractedFile>{{"f.bin", c.body.size(), false}})) << c.why;
    EXPECT_EQ(run.outcome.end_state, "clean") << c.why;
  }
}

TEST(RecordParser, ReportsAFalseMagicWithItsBodyOffset) {
  ScratchDir dir;
  const std::string body = "0123" + kMagic + std::string(20, 'z');
  const auto run = parse_stream(dir.path(), record_bytes("f.bin", body));
  EXPECT_EQ(run.events,
            (std::vector<std::string>{started("f.bin", body.size()), J(event::FalsePositiveMagic{"f.bin", 4}),
                                      completed("f.bin", body.size(), body.size(), false)}));
}

TEST(RecordParser, ResyncsWhenARealRecordCutsABody) {
  ScratchDir dir;
  const std::string cut = record_bytes("cut.bin", std::string(100, 'c')).substr(0, 24 + 7 + 40);
  const auto run = parse_stream(dir.path(), cut + record_bytes("next.bin", "NEXT"));
  EXPECT_EQ(run.events,
            (std::vector<std::string>{started("cut.bin", 100), J(event::Resynced{"cut.bin", 40, 100}),
                                      completed("cut.bin", 40, 100, true), started("next.bin", 4),
                                      completed("next.bin", 4, 4, false)}));
  EXPECT_EQ(run.outcome.counters.magics_found, 2u);
  EXPECT_EQ(run.outcome.counters.resync_count, 1u);
  EXPECT_EQ(test::read_file(dir / "cut.bin"), std::string(40, 'c'));
  EXPECT_EQ(test::read_file(dir / "next.bin"), "NEXT");
}

TEST(RecordParser, ResyncsOnARecordWithASecondMagicInsideABody) {
  ScratchDir dir;
  auto next = record_spec("next.bin", "NEXT");
  next.second_magic = true;
  const auto run = parse_stream(
      dir.path(), record_bytes("cut.bin", std::string(50, 'c')).substr(0, 24 + 7 + 10) + record_bytes(next));
  EXPECT_EQ(run.outcome.counters.resync_count, 1u);
  EXPECT_EQ(run.outcome.counters.magics_found, 2u);
  EXPECT_EQ(test::read_file(dir / "next.bin"), "NEXT");
}

TEST(RecordParser, AMagicEndingTheBodyIsStillASuspect) {
  ScratchDir dir;
  // The body's last six bytes are the magic, and a valid record follows: the six bytes are
  // taken for the next record's magic, and the file is cut six bytes short.
  const std::string body = "abcd" + kMagic;
  const auto run =
      parse_stream(dir.path(), record_bytes("f.bin", body) + test::header_bytes(6, 2) + "n.textt");
  EXPECT_EQ(run.events[1], J(event::Resynced{"f.bin", 4, 10}));
  EXPECT_EQ(run.outcome.files.front(), (ExtractedFile{"f.bin", 4, true}));
  EXPECT_EQ(test::read_file(dir / "n.text"), "t") << "the next record got its name";
}

// ---------------------------------------------------------------------------------------------
// Damage from the stream.

TEST(RecordParser, MarkDamagedTruncatesTheCurrentRecordOnly) {
  const struct {
    const char* why;
    size_t mark_after;  // bytes of the first record fed before mark_damaged
    bool first_truncated;
  } cases[] = {
      {"lost packet in the body", 24 + 5 + 3, true},
      {"lost packet in the header carries into the file", 10, true},
      {"lost packet in the name", 24 + 2, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string first = record_bytes("a.bin", "AAAAAA");
    const std::string stream = first + record_bytes("b.bin", "BBB");
    RecordParser parser(dir.path());
    std::vector<ExtractionEvent> events;
    parser.feed(test::as_bytes(std::string_view(stream).substr(0, c.mark_after)), events);
    ASSERT_TRUE(parser.in_record()) << c.why;
    parser.mark_damaged();
    parser.feed(test::as_bytes(std::string_view(stream).substr(c.mark_after)), events);
    const auto outcome = parser.finish();
    EXPECT_EQ(outcome.files,
              (std::vector<ExtractedFile>{{"a.bin", 6, c.first_truncated}, {"b.bin", 3, false}}))
        << c.why;
    EXPECT_EQ(test::read_file(dir / "a.bin"), "AAAAAA") << c.why;
  }
}

TEST(RecordParser, ARejectedHeaderClearsTheDamage) {
  ScratchDir dir;
  RecordParser parser(dir.path());
  std::vector<ExtractionEvent> events;
  parser.feed(test::as_bytes(kMagic), events);
  parser.mark_damaged();
  parser.feed(test::as_bytes(test::header_bytes(0, 0) + record_bytes("ok.bin", "1")), events);
  EXPECT_EQ(parser.finish().files, (std::vector<ExtractedFile>{{"ok.bin", 1, false}}));
}

TEST(RecordParser, AMarkBetweenRecordsDamagesNothing) {
  ScratchDir dir;
  RecordParser parser(dir.path());
  std::vector<ExtractionEvent> events;
  parser.feed(test::as_bytes("noise"), events);
  parser.mark_damaged();
  parser.feed(test::as_bytes(record_bytes("ok.bin", "1")), events);
  EXPECT_EQ(parser.finish().files, (std::vector<ExtractedFile>{{"ok.bin", 1, false}}));
}

// ---------------------------------------------------------------------------------------------
// End of data.

TEST(RecordParser, NamesTheStateTheStreamEndedIn) {
  const std::string record = record_bytes("f.bin", "0123456789");
  const std::string suspect = record.substr(0, 24 + 5 + 4) + kMagic + "12";
  const struct {
    const char* why;
    std::string stream;
    const char* end_state;
    std::vector<ExtractedFile> files;
  } cases[] = {
      {"nothing", "", "clean", {}},
      {"noise only", "\x01\x02\xCA\xFE\xC0", "clean", {}},
      {"right after a magic", kMagic, "mid-magic2", {}},
      {"five bytes after a magic", kMagic + "12345", "mid-magic2", {}},
      {"magic and six other bytes", kMagic + "123456", "mid-header", {}},
      {"after a second magic", kMagic + kMagic, "mid-header", {}},
      {"inside the name", record.substr(0, 24 + 3), "mid-filename", {}},
      {"inside a body: the short file is kept", record.substr(0, 24 + 5 + 4), "clean", {{"f.bin", 4, true}}},
      {"inside a body on a held CA: it is written",
       record.substr(0, 24 + 5 + 4) + "\xCA",
       "clean",
       {{"f.bin", 5, true}}},
      {"while checking a magic inside a body: the magic is dropped", suspect, "clean", {{"f.bin", 4, true}}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto run = parse_stream(dir.path(), c.stream);
    EXPECT_EQ(run.outcome.end_state, c.end_state) << c.why;
    EXPECT_EQ(run.outcome.files, c.files) << c.why;
    for (const auto& line : run.events) {
      EXPECT_EQ(line.find("fileCompleted"), std::string::npos) << c.why << ": " << line;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Robustness.

// Streams that look like records often enough to reach every state: real records, cut records,
// lying headers, stray magics and plain garbage, fed in random runs. Nothing may crash or hang,
// and the split must never change the outcome.
TEST(RecordParser, SurvivesGarbageFedInRandomRuns) {
  std::mt19937_64 random(20261215);
  const auto pick = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
  const auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(pick(256));
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    std::string stream;
    while (stream.size() < 3000) {
      switch (pick(6)) {
        case 0:
          stream += bytes(pick(40));
          break;
        case 1:
          stream += kMagic.substr(0, 1 + pick(6));
          break;
        case 2: {
          auto layout = record_spec(bytes(1 + pick(12)), bytes(pick(60)));
          layout.second_magic = pick(4) == 0;
          if (pick(5) == 0) layout.name_len = pick(2) ? pick(30) : pick(3000);
          if (pick(5) == 0) layout.payload_size = pick(2) ? pick(80) : UINT64_MAX - pick(4);
          const std::string record = record_bytes(layout);
          stream += pick(3) ? record : record.substr(0, pick(record.size()));
          break;
        }
        case 3:
          stream += kMagic + test::header_bytes(pick(8), pick(16));
          break;
        case 4:
          stream += "\xFF\xFE" + bytes(pick(10));
          break;
        default:
          stream += std::string(pick(8), '\0');
          break;
      }
    }
    ScratchDir whole_dir, split_dir;
    const auto whole = parse_stream(whole_dir.path(), stream, std::string::npos, test::fs_without_sync());
    RecordParser parser(split_dir.path(), CopyRule::single_copy, test::fs_without_sync());
    std::vector<ExtractionEvent> events;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t run = 1 + pick(pick(2) ? 8 : 300);
      parser.feed(test::as_bytes(std::string_view(stream).substr(pos, run)), events);
      pos += run;
    }
    const ParseOutcome split = parser.finish();
    ASSERT_EQ(test::as_json(events), whole.events) << "round " << round;
    ASSERT_EQ(split.files, whole.outcome.files) << "round " << round;
    ASSERT_EQ(split.counters, whole.outcome.counters) << "round " << round;
    // Random names can make a folder and a file of one name: an output error, found alike.
    ASSERT_EQ(split.pending_error, whole.outcome.pending_error) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvan
