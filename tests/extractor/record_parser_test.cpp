// The record parser alone, in memory: what it hands on (record values, test::RecordLog), the
// events it emits itself, and its counters, table by table. The stores' side (files, fileStarted,
// fileCompleted) is tested on the stores.
#include "extractor/record_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "support/record_log.h"

namespace zelvan {
namespace {

using namespace std::string_literals;
using test::kRecordMagicBytes;
using test::record_bytes;
using test::record_spec;
using test::RecordLog;

const std::string kMagic(kRecordMagicBytes);

std::string J(ExtractionEvent e) { return to_json(e); }

std::vector<std::string> as_json(const std::vector<ExtractionEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(to_json(e));
  return lines;
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A body of `size` bytes that holds every byte value but never CA, so it cannot start a magic.
std::string plain_body(size_t size, char seed = 0) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // 7 is odd, so i * 7 runs through all 256 byte values before it repeats. A body shorter than
    // 256 bytes therefore shows only part of them.
    const char c = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    body[i] = c == '\xCA' ? 'x' : c;
  }
  return body;
}

struct Parsed {
  std::vector<std::string> events;  // the parser's own, as JSON lines
  std::vector<std::string> values;  // RecordLog lines
  std::vector<RecordLog::Entry> entries;
  ParserEnd end;
};

// Feeds `stream` to a fresh parser in runs of `run_size` bytes (the last one shorter), then
// finishes it.
Parsed parse(std::string_view stream, size_t run_size = std::string_view::npos, RecordLog log = {}) {
  RecordParser parser(log);
  std::vector<ExtractionEvent> events;
  for (size_t pos = 0; pos < stream.size(); pos += run_size)
    parser.feed(as_bytes(stream.substr(pos, run_size)), events);
  Parsed parsed{as_json(events), {}, {}, parser.finish()};
  parsed.values = log.lines();
  parsed.entries = log.entries;
  return parsed;
}

// The lines of one record read to its declared end.
std::vector<std::string> whole_record(const std::string& name, const std::string& body) {
  std::vector<std::string> lines{"begin " + RecordLog::printable(name) + " " + std::to_string(body.size())};
  if (!body.empty()) lines.push_back("body " + RecordLog::printable(body));
  lines.push_back("ended complete");
  return lines;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------------------------
// Run boundaries must not matter.

TEST(RecordParser, RunsOfEverySizeGiveTheSameEventsAndValues) {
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

  const Parsed whole = parse(stream);
  // The whole-stream run itself is checked by the other tests; here it must at least have
  // exercised the paths that carry state across runs.
  ASSERT_EQ(whole.end.counters.rejected_headers, 1u);
  ASSERT_EQ(whole.end.counters.false_positive_magics, 1u);
  ASSERT_EQ(whole.end.counters.damaged_names, 1u);
  ASSERT_EQ(whole.end.counters.resync_count, 1u);

  for (size_t run = 1; run <= stream.size(); ++run) {
    const Parsed split = parse(stream, run);
    ASSERT_EQ(split.events, whole.events) << "run size " << run;
    ASSERT_EQ(split.values, whole.values) << "run size " << run;
    ASSERT_EQ(split.end.counters, whole.end.counters) << "run size " << run;
    ASSERT_EQ(split.end.end_state, whole.end.end_state) << "run size " << run;
  }
}

// ---------------------------------------------------------------------------------------------
// Framing and headers.

TEST(RecordParser, ReadsARecordWithASecondMagic) {
  auto layout = record_spec("photo.jpg", "JPEGDATA");
  layout.second_magic = true;
  layout.reserved = {0xAB, 0xCD};  // not interpreted
  const Parsed run = parse("noise" + record_bytes(layout));
  EXPECT_EQ(run.values, whole_record("photo.jpg", "JPEGDATA"));
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.end.counters.magics_found, 1u) << "the second magic is not counted";
  EXPECT_EQ(run.end.end_state, "clean");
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
    const Parsed run = parse(kMagic + test::header_bytes(c.name_len, c.payload_size));
    EXPECT_TRUE(run.values.empty()) << c.why;
    if (c.reason) {
      EXPECT_EQ(run.events,
                std::vector<std::string>{J(event::HeaderRejected{c.name_len, c.payload_size, c.reason})})
          << c.why;
      EXPECT_EQ(run.end.end_state, "clean") << c.why;
      EXPECT_EQ(run.end.counters.rejected_headers, 1u) << c.why;
    } else {
      EXPECT_TRUE(run.events.empty()) << c.why;
      EXPECT_EQ(run.end.end_state, "mid-filename") << c.why;
    }
  }
}

TEST(RecordParser, DoesNotLookForAMagicInsideARejectedHeader) {
  // The rejected header's last 6 bytes are a magic; they are consumed with the header. The
  // record after them is found.
  const std::string header = test::header_bytes(0, 0).substr(0, 12) + kMagic;
  const Parsed run = parse(kMagic + header + record_bytes("a.txt", "A"));
  EXPECT_EQ(run.end.counters.magics_found, 2u);
  EXPECT_EQ(run.end.counters.rejected_headers, 1u);
  EXPECT_EQ(run.values, whole_record("a.txt", "A"));
}

TEST(RecordParser, AnEmptyPayloadEndsAtOnce) {
  const Parsed run = parse(record_bytes("empty.txt", "") + record_bytes("next.txt", "N"));
  EXPECT_EQ(run.values, whole_record("empty.txt", "") + whole_record("next.txt", "N"));
}

TEST(RecordParser, DecodesNamesFromEveryEncoding) {
  const std::string persian = "گزارش.pdf";
  // گ ز ا ر ش . p d f as UTF-16LE code units.
  const std::string utf16le = "\xAF\x06\x32\x06\x27\x06\x31\x06\x34\x06\x2E\x00\x70\x00\x64\x00\x66\x00"s;
  const struct {
    const char* why;
    std::string name_bytes;
    std::string name;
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
    const Parsed run = parse(record_bytes(c.name_bytes, "%PDF"));
    ASSERT_EQ(run.entries.size(), 3u) << c.why;
    EXPECT_EQ(run.entries[0].text, c.name) << c.why;
    EXPECT_EQ(run.entries[1].text, "%PDF") << c.why;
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
    auto layout = record_spec(c.name_bytes, "");
    layout.payload_size = 100;  // never reached: the record is dropped at its name
    const Parsed run = parse(record_bytes(layout) + c.after);
    EXPECT_EQ(run.events, std::vector<std::string>{J(event::DamagedName{c.name_bytes.size(), c.salvaged})})
        << c.why;
    EXPECT_EQ(run.end.counters.damaged_names, 1u) << c.why;
    EXPECT_EQ(run.values, whole_record("next.txt", "NEXT")) << c.why;
  }
}

TEST(RecordParser, ShortNamesAreNeverDamaged) {
  // Two bytes that begin the magic: too short to be judged cut.
  const Parsed run = parse(record_bytes("\xCA\xFE", "ok"));
  EXPECT_EQ(run.end.counters.damaged_names, 0u);
  ASSERT_EQ(run.values.size(), 3u);  // the name is decoded as windows-1256
  EXPECT_EQ(run.values[1], "body ok");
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
    const Parsed run = parse(record_bytes("f.bin", c.body) + "trailing noise");
    EXPECT_EQ(run.values, whole_record("f.bin", c.body)) << c.why;
    EXPECT_EQ(run.end.counters.false_positive_magics, c.false_positives) << c.why;
    EXPECT_EQ(run.end.end_state, "clean") << c.why;
  }
}

TEST(RecordParser, ReportsAFalseMagicWithItsBodyOffsetUnderTheKeepersName) {
  const std::string body = "0123" + kMagic + std::string(20, 'z');
  RecordLog log;
  log.shown = [](std::string_view name) { return "kept/" + std::string(name); };
  const Parsed run = parse(record_bytes("f.bin", body), std::string::npos, std::move(log));
  EXPECT_EQ(run.events, std::vector<std::string>{J(event::FalsePositiveMagic{"kept/f.bin", 4})});
  EXPECT_EQ(run.values, whole_record("f.bin", body));
}

TEST(RecordParser, ResyncsWhenARealRecordCutsABody) {
  const std::string cut = record_bytes("cut.bin", std::string(100, 'c')).substr(0, 24 + 7 + 40);
  RecordLog log;
  log.shown = [](std::string_view name) { return "kept/" + std::string(name); };
  const Parsed run = parse(cut + record_bytes("next.bin", "NEXT"), std::string::npos, std::move(log));
  EXPECT_EQ(run.events, std::vector<std::string>{J(event::Resynced{"kept/cut.bin", 40, 100})});
  EXPECT_EQ(run.values, (std::vector<std::string>{"begin cut.bin 100", "body " + std::string(40, 'c'),
                                                  "ended cut_by_record"}) +
                            whole_record("next.bin", "NEXT"));
  EXPECT_EQ(run.end.counters.magics_found, 2u);
  EXPECT_EQ(run.end.counters.resync_count, 1u);
}

TEST(RecordParser, ResyncsOnARecordWithASecondMagicInsideABody) {
  auto next = record_spec("next.bin", "NEXT");
  next.second_magic = true;
  const Parsed run =
      parse(record_bytes("cut.bin", std::string(50, 'c')).substr(0, 24 + 7 + 10) + record_bytes(next));
  EXPECT_EQ(run.end.counters.resync_count, 1u);
  EXPECT_EQ(run.end.counters.magics_found, 2u);
  EXPECT_EQ(run.values, (std::vector<std::string>{"begin cut.bin 50", "body " + std::string(10, 'c'),
                                                  "ended cut_by_record"}) +
                            whole_record("next.bin", "NEXT"));
}

TEST(RecordParser, AMagicEndingTheBodyIsStillASuspect) {
  // The body's last six bytes are the magic, and a valid record follows: the six bytes are
  // taken for the next record's magic, and the file is cut six bytes short.
  const std::string body = "abcd" + kMagic;
  const Parsed run = parse(record_bytes("f.bin", body) + test::header_bytes(6, 2) + "n.textt");
  EXPECT_EQ(run.events, std::vector<std::string>{J(event::Resynced{"f.bin", 4, 10})});
  EXPECT_EQ(run.values, (std::vector<std::string>{"begin f.bin 10", "body abcd", "ended cut_by_record",
                                                  "begin n.text 2", "body t", "ended end_of_data"}));
}

TEST(RecordParser, ARefusedRecordIsDroppedAndTheNextOneRead) {
  RecordLog log;
  log.refuse = [](std::string_view name) { return name == "refused.txt"; };
  const Parsed run =
      parse(record_bytes("refused.txt", "body of the refused one") + record_bytes("next.txt", "NEXT"),
            std::string::npos, std::move(log));
  EXPECT_EQ(run.values,
            (std::vector<std::string>{"begin refused.txt 23", "dropped"}) + whole_record("next.txt", "NEXT"));
  EXPECT_TRUE(run.events.empty());
}

// ---------------------------------------------------------------------------------------------
// Losses in the stream.

// One piece of a stream fed with losses: its bytes, and what came before it.
struct LossyPiece {
  std::string bytes;
  uint64_t gap = 0;  // bytes lost before it
  bool after_break = false;
  bool new_epoch = false;
};

Parsed parse_pieces(const std::vector<LossyPiece>& pieces, LossRule rule, RecordLog log = {}) {
  RecordParser parser(log, rule);
  std::vector<ExtractionEvent> events;
  StreamPosition at;
  for (const LossyPiece& p : pieces) {
    at.offset += p.gap;
    if (p.new_epoch) ++at.epoch;
    DataPiece piece{as_bytes(p.bytes), at};
    piece.after_break = p.after_break;
    parser.feed(piece, events);
    at.offset += p.bytes.size();
  }
  Parsed parsed{as_json(events), {}, {}, parser.finish()};
  parsed.values = log.lines();
  parsed.entries = log.entries;
  return parsed;
}

TEST(RecordParser, ReadsAcrossLossesKeepingTheBestCopy) {
  const std::string first = record_bytes("a.bin", "AAAAAA");
  const std::string second = record_bytes("b.bin", "BBB");
  const std::string stream = first + second;
  const struct {
    const char* why;
    size_t loss_at;  // stream offset of the byte after the loss
    bool after_break;
    std::vector<std::string> values;
  } cases[] = {
      {"a break in the body damages the record",
       24 + 5 + 3,
       true,
       {"begin a.bin 6", "body AAA", "damaged", "body AAA", "ended complete"}},
      {"a break in the header damages the record to come",
       10,
       true,
       {"damaged", "begin a.bin 6", "body AAAAAA", "ended complete"}},
      {"a break in the name", 24 + 2, true, {"damaged", "begin a.bin 6", "body AAAAAA", "ended complete"}},
      {"a gap without a break damages nothing", 24 + 5 + 3, false, whole_record("a.bin", "AAAAAA")},
      {"a break between records damages nothing", first.size(), true, whole_record("a.bin", "AAAAAA")},
  };
  for (const auto& c : cases) {
    const Parsed run =
        parse_pieces({{stream.substr(0, c.loss_at)}, {stream.substr(c.loss_at), 184, c.after_break}},
                     LossRule::read_across);
    EXPECT_EQ(run.values, c.values + whole_record("b.bin", "BBB")) << c.why;
  }
}

TEST(RecordParser, ARejectedHeaderDropsTheDamage) {
  const Parsed run = parse_pieces(
      {{kMagic}, {test::header_bytes(0, 0) + record_bytes("ok.bin", "1"), 184, true}}, LossRule::read_across);
  EXPECT_EQ(run.values, (std::vector<std::string>{"damaged", "dropped"}) + whole_record("ok.bin", "1"));
}

TEST(RecordParser, PlacesBytesAcrossLossesWhenAssembling) {
  const std::string record = record_bytes("a.bin", "0123456789");  // 24 + 5 + 10 bytes
  const std::string next = record_bytes("n.bin", "N");
  const struct {
    const char* why;
    std::vector<LossyPiece> pieces;
    bool counts_lost_bytes;           // the keeper's body offset moves by the bytes lost
    std::vector<std::string> values;  // before those of the next record, read whole
    std::vector<std::string> events;
  } cases[] = {
      {"a loss in the header drops the record",
       {{record.substr(0, 12)}, {record.substr(20) + next, 8}},
       false,
       {},
       {}},
      {"a loss in the name drops the record",
       {{record.substr(0, 26)}, {record.substr(28) + next, 2}},
       false,
       {},
       {}},
      {"a loss in the body is handed on; the bytes go on after it",
       {{record.substr(0, 32)}, {record.substr(32) + next, 184}},
       false,
       {"begin a.bin 10", "body 012", "loss 3", "body 3456789", "ended complete"},
       {}},
      {"the keeper counts the lost bytes: the body ends where it says, and the next record is clean",
       {{record.substr(0, 32)}, {record.substr(35) + next, 3}},
       true,
       {"begin a.bin 10", "body 012", "loss 6", "body 6789", "ended complete"},
       {}},
      {"a loss that holds the body's end ends it there",
       {{record.substr(0, 32)}, {next, 7}},
       true,
       {"begin a.bin 10", "body 012", "loss 10", "ended cut_by_loss"},
       {}},
      {"a magic cannot span a loss", {{kMagic.substr(0, 3)}, {kMagic.substr(3) + next, 40}}, false, {}, {}},
      {"a loss while a magic in the body is checked ends the file at the magic",
       {{record.substr(0, 31) + kMagic + "12"}, {"34" + next, 5}},
       false,
       {"begin a.bin 10", "body 01", "ended cut_by_loss"},
       {}},
  };
  for (const auto& c : cases) {
    RecordLog log;
    if (c.counts_lost_bytes) {
      // Bytes counted by their place: the body began right after the name, at 24 + 5.
      log.after_loss = [](const DataPiece& piece, uint64_t, std::optional<StreamPosition>) {
        return piece.at.offset - 29;
      };
    }
    const Parsed run = parse_pieces(c.pieces, LossRule::place, std::move(log));
    EXPECT_EQ(run.values, c.values + whole_record("n.bin", "N")) << c.why;
    EXPECT_EQ(run.events, c.events) << c.why;
    EXPECT_EQ(run.end.counters.resync_count, 0u) << c.why;
  }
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
    std::vector<std::string> values;
  } cases[] = {
      {"nothing", "", "clean", {}},
      {"noise only", "\x01\x02\xCA\xFE\xC0", "clean", {}},
      {"right after a magic", kMagic, "mid-magic2", {}},
      {"five bytes after a magic", kMagic + "12345", "mid-magic2", {}},
      {"magic and six other bytes", kMagic + "123456", "mid-header", {}},
      {"after a second magic", kMagic + kMagic, "mid-header", {}},
      {"inside the name", record.substr(0, 24 + 3), "mid-filename", {}},
      {"inside a body: the short file ends with the data",
       record.substr(0, 24 + 5 + 4),
       "clean",
       {"begin f.bin 10", "body 0123", "ended end_of_data"}},
      {"inside a body on a held CA: it is handed on",
       record.substr(0, 24 + 5 + 4) + "\xCA",
       "clean",
       {"begin f.bin 10", "body 0123\\xCA", "ended end_of_data"}},
      {"while checking a magic inside a body: the magic is dropped",
       suspect,
       "clean",
       {"begin f.bin 10", "body 0123", "ended end_of_data"}},
  };
  for (const auto& c : cases) {
    const Parsed run = parse(c.stream);
    EXPECT_EQ(run.end.end_state, c.end_state) << c.why;
    EXPECT_EQ(run.values, c.values) << c.why;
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
  for (int round = 0; round < 200; ++round) {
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
    const Parsed whole = parse(stream);
    RecordLog log;
    RecordParser parser(log);
    std::vector<ExtractionEvent> events;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t run = 1 + pick(pick(2) ? 8 : 300);
      parser.feed(as_bytes(std::string_view(stream).substr(pos, run)), events);
      pos += run;
    }
    const ParserEnd split = parser.finish();
    ASSERT_EQ(as_json(events), whole.events) << "round " << round;
    ASSERT_EQ(log.lines(), whole.values) << "round " << round;
    ASSERT_EQ(split.counters, whole.end.counters) << "round " << round;
    ASSERT_EQ(split.end_state, whole.end.end_state) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvan
