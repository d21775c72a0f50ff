// Fuzz target: the stores, fed records by the record parser as the session feeds them, from one
// stream cut into runs in three ways.
//
// The session hands the parser whatever runs the packets give, and the parser hands the store
// body bytes in runs cut where those were, so nothing the store reports or leaves in the output
// folder may depend on where the runs are cut. The stream fed whole (each
// piece in one run), byte by byte, and in runs of lengths drawn from the input must give the
// same events, the same file list, counters, end state and pending error, and the same files.
// Losses between pieces (a gap in the stream position, a continuity break, a new epoch) are part
// of the stream and stay where they are in all three. It must hold after an output error too:
// fsync can be made to fail at a call the input chooses, and every cut is fed to the end.
//
// Input (as record_parser_fuzz's, whose corpus it shares): [flags] [seed] [losses] then 4 bytes
// per loss, then the stream.
//   flags   bit 0: keep the single best copy (else assemble); bits 1-3: the fsync call that
//           fails, counted from 1 (0: none fails)
//   seed    of the run lengths of the third cut
//   losses  low 3 bits: how many loss descriptions follow
//   loss    stream offset (u16 LE, of the byte after the loss), gap (u8, in units of 23
//           bytes), kind (bit 0: a continuity break; bit 1: a new epoch)
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "extractor/assembling_store.h"
#include "extractor/extraction_event.h"
#include "extractor/output_store.h"
#include "extractor/record_parser.h"
#include "extractor/record_store.h"
#include "extractor/stream_aligner.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "stream_pieces.h"
#include "support/memory_fs.h"

namespace zelvan {
namespace {

using fuzz::DerivedRandom;
using fuzz::InputFields;

int failing_fsync = 0;  // 0: none fails

// The events of each of an input's three parses, in vectors kept from input to input: cleared, not
// given back, so that they do not grow again into fresh memory (under the sanitizers, page faults
// and poisoning) for every input.
std::vector<ExtractionEvent>& cleared_events(size_t parse) {
  static std::array<std::vector<ExtractionEvent>, 3> kept;
  kept.at(parse).clear();
  return kept.at(parse);
}

// What a parse leaves: its events and outcome, and the output folder's files. Compared as values;
// turned into text only to say how two differ.
struct ParseResult {
  const std::vector<ExtractionEvent>& events;
  ParseOutcome outcome;
  ParserEnd end;
  std::string files;
  std::string reported() const {
    std::string text;
    for (const auto& e : events) text += to_json(e) + "\n";
    event::Finished summary;
    summary.files = outcome.files;
    summary.counters = outcome.counters + end.counters;
    summary.end_state = end.end_state;
    text += to_json(summary) + "\n";
    text +=
        "pending error: " + (outcome.pending_error ? outcome.pending_error->message : std::string("none")) +
        "\n";
    return text;
  }
  bool same_report(const ParseResult& other) const {
    return events == other.events && outcome.files == other.outcome.files &&
           outcome.counters == other.outcome.counters && end.counters == other.end.counters &&
           end.end_state == other.end.end_state && outcome.pending_error == other.outcome.pending_error;
  }
};

// Feeds each piece cut into runs of the lengths `next_run` gives.
template <class NextRun>
ParseResult parse(size_t which, std::span<const uint8_t> stream, const std::vector<fuzz::Piece>& pieces,
                  bool single_copy, NextRun next_run) {
  // The output in memory: the parse writes as it would to a disk, and the input's fsync fails.
  const std::filesystem::path out = "/out";
  test::MemoryFs fs;
  fs.add_folder(out);
  int fsync_calls = 0;
  fs.fail = [&](test::MemoryFs::Call call, std::string_view) {
    return call == test::MemoryFs::Call::sync && ++fsync_calls == failing_fsync ? EIO : 0;
  };
  std::vector<ExtractionEvent>& events = cleared_events(which);
  ParseResult result{events, {}, {}, {}};
  {
    std::unique_ptr<RecordStore> store;
    if (single_copy) {
      store = std::make_unique<OutputStore>(out, fs, kSmallestOutputBuffer);
    } else {
      store = std::make_unique<AssemblingStore>(out, fs, kSmallestAssemblyChunk);
    }
    StoreFeed feed(*store);
    RecordParser parser(feed, single_copy ? LossRule::read_across : LossRule::place);
    fuzz::feed_pieces(parser, stream, pieces, next_run, events);
    result.end = parser.finish();
    result.outcome = finish_store(*store);
  }
  result.files = fs.describe(out);
  return result;
}

void require_same(const ParseResult& whole, const ParseResult& cut, const char* how) {
  FUZZ_REQUIRE(whole.same_report(cut), std::string(how) + " changed the events or outcome; " +
                                           fuzz::first_difference(whole.reported(), cut.reported()));
  FUZZ_REQUIRE(whole.files == cut.files, std::string(how) + " changed the output files; " +
                                             fuzz::first_difference(whole.files, cut.files));
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  InputFields fields(data, size);
  const uint8_t flags = fields.byte();
  const bool single_copy = (flags & 1) != 0;
  failing_fsync = (flags >> 1) & 7;
  const uint8_t seed = fields.byte();
  const std::vector<fuzz::Loss> losses = fuzz::read_losses(fields);
  const std::span<const uint8_t> stream = fields.rest();
  const std::vector<fuzz::Piece> pieces = fuzz::pieces_of(stream.size(), losses);

  const ParseResult whole = parse(0, stream, pieces, single_copy, [] { return SIZE_MAX; });
  require_same(whole, parse(1, stream, pieces, single_copy, [] { return size_t{1}; }),
               "feeding byte by byte");
  DerivedRandom random(seed ^ (uint64_t{size} << 8));
  const auto random_run = [&random] { return fuzz::random_run_length(random); };
  require_same(whole, parse(2, stream, pieces, single_copy, random_run), "feeding in random runs");
  return 0;
}
