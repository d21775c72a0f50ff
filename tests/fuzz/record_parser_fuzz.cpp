// Fuzz target: the record parser alone, fed one stream cut into runs in three ways.
//
// The session hands the parser whatever runs the packets give, so nothing the parser hands on
// may depend on where the runs are cut. The stream fed whole (each piece in one run), byte by
// byte, and in runs of lengths drawn from the input must give the same events, the same record
// values (bodies run together, with their places and the answers taken back), the same counters
// and end state. Losses between pieces (a gap in the stream position, a continuity break, a new
// epoch) are part of the stream and stay where they are in all three. A keeper in memory
// (test::RecordLog) answers as a store would, in a way the input chooses. The stores fed by the
// parser, cut the same three ways, are record_store_fuzz's.
//
// Input: [flags] [seed] [losses] then 4 bytes per loss, then the stream.
//   flags   bit 0: read across losses, as for the single best copy (else place bytes by their
//           stream position, as when assembling); the keeper counts the bytes handed on, and
//           bit 1: also the bytes lost, by their place; bit 2: it refuses names of odd length;
//           bit 3: it names the records otherwise
//   seed    of the run lengths of the third cut
//   losses  low 3 bits: how many loss descriptions follow
//   loss    stream offset (u16 LE, of the byte after the loss), gap (u8, in units of 23
//           bytes), kind (bit 0: a continuity break; bit 1: a new epoch)
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/record_parser.h"
#include "extractor/stream_aligner.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "stream_pieces.h"
#include "support/record_log.h"

namespace zelvan {
namespace {

using fuzz::DerivedRandom;
using fuzz::InputFields;

struct Keeper {
  bool single_copy = false;
  bool counts_lost_bytes = false;
  bool refuses_odd_names = false;
  bool names_otherwise = false;
};

// What a parse leaves. Compared as values; turned into text only to say how two differ.
struct ParseResult {
  std::vector<ExtractionEvent> events;
  std::vector<test::RecordLog::Entry> values;
  ParserEnd end;

  std::string reported() const {
    std::string text;
    for (const auto& e : events) text += to_json(e) + "\n";
    for (const auto& v : values) {
      text += test::RecordLog::line(v);
      if (v.at) text += " @" + std::to_string(v.at->epoch) + ":" + std::to_string(v.at->offset);
      if (v.kind == test::RecordLog::Entry::Kind::begin)
        text += (v.accepted ? " as " : " refused ") + v.shown;
      text += "\n";
    }
    event::Finished summary;
    summary.counters = end.counters;
    summary.end_state = end.end_state;
    return text + to_json(summary) + "\n";
  }
  bool operator==(const ParseResult& other) const {
    return events == other.events && values == other.values && end.counters == other.end.counters &&
           end.end_state == other.end.end_state;
  }
};

// The keeper's answer at a loss when it counts lost bytes: the body goes on where the next bytes
// lie, counted from where the body began, when both lie in one epoch and that is further on.
uint64_t counted_by_place(const DataPiece& next, uint64_t offset, std::optional<StreamPosition> body_at) {
  if (!body_at || body_at->epoch != next.at.epoch || next.at.offset < body_at->offset) return offset;
  return std::max(offset, next.at.offset - body_at->offset);
}

// Feeds each piece cut into runs of the lengths `next_run` gives.
template <class NextRun>
ParseResult parse(std::span<const uint8_t> stream, const std::vector<fuzz::Piece>& pieces,
                  const Keeper& keeper, NextRun next_run) {
  test::RecordLog log;
  if (keeper.counts_lost_bytes) log.after_loss = counted_by_place;
  if (keeper.refuses_odd_names) log.refuse = [](std::string_view name) { return name.size() % 2 == 1; };
  if (keeper.names_otherwise) {
    log.shown = [](std::string_view name) { return "~" + std::string(name.substr(0, 3)); };
  }
  ParseResult result;
  RecordParser parser(log, keeper.single_copy ? LossRule::read_across : LossRule::place);
  fuzz::feed_pieces(parser, stream, pieces, next_run, result.events);
  result.end = parser.finish();
  result.values = std::move(log.entries);
  return result;
}

void require_same(const ParseResult& whole, const ParseResult& cut, const char* how) {
  FUZZ_REQUIRE(whole == cut, std::string(how) + " changed the events, values or outcome; " +
                                 fuzz::first_difference(whole.reported(), cut.reported()));
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  InputFields fields(data, size);
  const uint8_t flags = fields.byte();
  Keeper keeper;
  keeper.single_copy = (flags & 1) != 0;
  keeper.counts_lost_bytes = (flags & 2) != 0;
  keeper.refuses_odd_names = (flags & 4) != 0;
  keeper.names_otherwise = (flags & 8) != 0;
  const uint8_t seed = fields.byte();
  const std::vector<fuzz::Loss> losses = fuzz::read_losses(fields);
  const std::span<const uint8_t> stream = fields.rest();
  const std::vector<fuzz::Piece> pieces = fuzz::pieces_of(stream.size(), losses);

  const ParseResult whole = parse(stream, pieces, keeper, [] { return SIZE_MAX; });
  require_same(whole, parse(stream, pieces, keeper, [] { return size_t{1}; }), "feeding byte by byte");
  DerivedRandom random(seed ^ (uint64_t{size} << 8));
  const auto random_run = [&random] { return fuzz::random_run_length(random); };
  require_same(whole, parse(stream, pieces, keeper, random_run), "feeding in random runs");
  return 0;
}
