// Record values: what the record parser finds in the stream, handed to whoever keeps the files.
//
// The parser writes nothing. Per record it hands on, in stream order:
//   RecordBegin    the record's head was read whole: its decoded name, declared size, and where
//                  its body's first byte lies in the stream (when known)
//   RecordBody     the next body bytes, right after the last ones
//   RecordLoss     bytes of the body were lost: the next ones begin where `next` says
//   RecordEnded    the record's file ends, and why
//   RecordDamaged  the stream lost data while this record was read in a way that cannot be
//                  placed (it may come before RecordBegin: a loss inside the record's head)
//   RecordDropped  the record is abandoned before its end: back to no record
// and takes back a RecordAnswer: whether the record is kept going, how far its body has come
// (the bytes handed on, plus, for a keeper that places bytes by their stream position, the
// bytes it knows to be lost: the body ends when that reaches the declared size), and the name
// the record's own events carry. The keeper decides all three; the parser only follows them.
//
//   struct Keeper final : RecordSink {
//     RecordAnswer take(const RecordValue& value, std::vector<ExtractionEvent>& events) override;
//   };
//
// Threading: values and answers live on the session's worker thread, only for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/stream_aligner.h"

namespace zelvan {

// Why a record's file is finalised.
enum class RecordEnd {
  complete,       // the body reached its declared size
  cut_by_record,  // a new record's magic and header cut the body short
  cut_by_loss,    // the data lost at a jump held the body's end
  end_of_data,    // the stream ended, or the run was cancelled, inside the body
};

struct RecordBegin {
  std::string_view name;  // decoded from the record's name bytes
  uint64_t size = 0;      // the declared payload size
  std::optional<StreamPosition> body_at;
};

struct RecordBody {
  std::span<const uint8_t> bytes;
};

struct RecordLoss {
  const DataPiece* next = nullptr;  // the piece the next body bytes begin
};

struct RecordEnded {
  RecordEnd end = RecordEnd::complete;
};

struct RecordDamaged {};

struct RecordDropped {};

using RecordValue =
    std::variant<RecordBegin, RecordBody, RecordLoss, RecordEnded, RecordDamaged, RecordDropped>;

struct RecordAnswer {
  // To a RecordBegin: false abandons the record (the parser looks for the next magic).
  bool accepted = true;
  // The body offset reached, after a RecordBegin, RecordBody or RecordLoss.
  uint64_t body_offset = 0;
  // To an accepted RecordBegin: the record's name as its events carry it (valid until the next
  // RecordBegin).
  std::string_view display_name;
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Takes one value; whatever events the keeper emits go to `events`, after the parser's own.
  virtual RecordAnswer take(const RecordValue& value, std::vector<ExtractionEvent>& events) = 0;
};

}  // namespace zelvan
