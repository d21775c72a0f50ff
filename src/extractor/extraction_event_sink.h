// ExtractionEventSink: where a session hands its events, one at a time, in the order they arise.
//
// Threading: called only on the session's worker thread. The session's diagnostic recorder is
// the production sink; tests plug in a collecting one.
#pragma once

#include "extractor/extraction_event.h"

namespace zelvan {

class ExtractionEventSink {
 public:
  virtual ~ExtractionEventSink() = default;
  virtual void deliver(const ExtractionEvent& event) = 0;
};

}  // namespace zelvan
