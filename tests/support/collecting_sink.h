// What session tests hand a session in place of the recorder and the steady clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "extractor/extraction_event_sink.h"
#include "extractor/extraction_session.h"
#include "extractor/monotonic_clock.h"

namespace zelvan::test {

// Collects the session's events; `on_deliver` may react (set the cancel flag, ...).
struct CollectingSink : ExtractionEventSink {
  std::vector<ExtractionEvent>* events;
  std::function<void(const ExtractionEvent&)> on_deliver;
  explicit CollectingSink(std::vector<ExtractionEvent>* out) : events(out) {}
  void deliver(const ExtractionEvent& event) override {
    events->push_back(event);
    if (on_deliver) on_deliver(event);
  }
};

// The sink factory of a session whose events all go to `events`; each is also handed to
// `*on_deliver` when that is set at the moment the sink is made.
inline SessionSinkFactory collect_into(
    std::vector<ExtractionEvent>& events,
    const std::function<void(const ExtractionEvent&)>* on_deliver = nullptr) {
  return [&events, on_deliver](const std::filesystem::path&) {
    auto sink = std::make_unique<CollectingSink>(&events);
    if (on_deliver) sink->on_deliver = *on_deliver;
    return sink;
  };
}

// A clock that moves on by `step` at every reading, so that progress needs no sleeping.
struct SteppingClock : MonotonicClock {
  std::chrono::nanoseconds step;
  mutable std::chrono::nanoseconds t{0};
  explicit SteppingClock(std::chrono::nanoseconds s) : step(s) {}
  std::chrono::nanoseconds now() const override { return t += step; }
};

// The events of kind E among `events`, in their order.
template <class E>
std::vector<E> all_of(const std::vector<ExtractionEvent>& events) {
  std::vector<E> found;
  for (const auto& e : events) {
    if (const auto* x = std::get_if<E>(&e)) found.push_back(*x);
  }
  return found;
}

}  // namespace zelvan::test
