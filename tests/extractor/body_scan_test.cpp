// Bodies are scanned for a possible magic start many bytes at a time; a CA that turns out to be
// content must land in the file exactly where it was, wherever it falls against the scan's
// blocks and the runs the parser is fed in. The parser alone, in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/record_parser.h"
#include "support/record_builder.h"
#include "support/record_log.h"

namespace zelvan {
namespace {

using namespace std::string_literals;

// Long enough that runs of a packet's payload lie wholly inside a body.
constexpr size_t kBodySize = 200;

// Every byte value but CA, so that only the inserted piece can start a magic, and but 0D, so that
// no cut-off piece of a magic is completed by the byte after it.
std::string plain_body() {
  std::string body(kBodySize, '\0');
  for (size_t i = 0; i < kBodySize; ++i) {
    const char c = static_cast<char>((i * 37 + 11) & 0xFF);
    body[i] = c == '\xCA' ? '\xFE' : c == '\x0D' ? '\x0E' : c;
  }
  return body;
}

TEST(BodyScan, MagicStartsThatAreContentLandInPlace) {
  struct Case {
    std::string piece;
    bool whole_magic;  // holds a magic with an impossible header: reported, and still content
    size_t magic_at;   // where that magic begins in the piece
    const char* why;
  };
  const std::string false_magic = "\xCA\xFE\xC0\xDE\xF0\x0D"s + std::string(18, '\0');
  const std::vector<Case> cases = {
      {"\xCA"s, false, 0, "a lone CA: settled by the byte after it, or held at a run's end"},
      {"\xCA\xFE"s, false, 0, "CA FE then a plain byte: held back, then written"},
      {"\xCA\xFE\xC0\xDE\xF0"s, false, 0, "five magic bytes: the longest prefix that is still content"},
      {"\xCA\xCA\xFE\x01"s, false, 0, "CA CA FE: the second CA begins the match"},
      {"\xCA\x01\xCA"s, false, 0, "two CAs close together in one scan block"},
      {false_magic, true, 0, "a magic at every offset against the scan's blocks: never missed"},
      {"\x01\xCA\x02"s + false_magic, true, 3, "a CA that is content, then a magic: the magic is not missed"},
  };
  // 16, 17, 33 and 50 meet the scan's blocks (16 and 32 bytes, then an overlapping last block) at
  // every offset; 184 is a packet's payload.
  const std::vector<size_t> run_sizes = {1, 7, 16, 17, 33, 50, 184, std::string::npos};

  for (const Case& c : cases) {
    // One record per position of the piece; a piece that is not a whole magic is cut off where
    // the body ends, a whole one is only placed where it fits.
    const size_t positions = c.whole_magic ? kBodySize - c.piece.size() + 1 : kBodySize;
    std::string stream;
    std::vector<std::string> bodies;
    for (size_t at = 0; at < positions; ++at) {
      std::string body = plain_body();
      body.replace(at, std::min(c.piece.size(), kBodySize - at), c.piece.substr(0, kBodySize - at));
      stream += test::record_bytes("p" + std::to_string(at) + ".bin", body);
      bodies.push_back(body);
    }
    stream += '\0';  // settles a CA held at the very end, so the last file completes in a feed too
    for (const size_t run : run_sizes) {
      test::RecordLog log;
      RecordParser parser(log);
      std::vector<ExtractionEvent> events;
      for (size_t pos = 0; pos < stream.size(); pos += run) {
        const std::string_view part = std::string_view(stream).substr(pos, run);
        parser.feed({reinterpret_cast<const uint8_t*>(part.data()), part.size()}, events);
      }
      ASSERT_EQ(log.entries.size(), 3 * positions) << c.why << ", run " << run;
      ASSERT_EQ(events.size(), c.whole_magic ? positions : 0) << c.why << ", run " << run;
      for (size_t at = 0; at < positions; ++at) {
        const std::string name = "p" + std::to_string(at) + ".bin";
        ASSERT_EQ(test::RecordLog::line(log.entries[3 * at]),
                  "begin " + name + " " + std::to_string(kBodySize));
        ASSERT_EQ(log.entries[3 * at + 1].text, bodies[at]) << c.why << ", at " << at << ", run " << run;
        ASSERT_EQ(test::RecordLog::line(log.entries[3 * at + 2]), "ended complete")
            << c.why << ", at " << at << ", run " << run;
        if (c.whole_magic) {
          ASSERT_EQ(events[at], ExtractionEvent(event::FalsePositiveMagic{name, at + c.magic_at}))
              << c.why << ", at " << at << ", run " << run;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvan
