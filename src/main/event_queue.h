// EventQueue: the one queue through which events from any thread reach the page.
//
// emit() (any thread) checks the name and the payload, drops the event when the page has no
// handler for its name at that moment, and appends it. The first event appended to an empty queue
// calls `wake` once; the owner then calls take_batch() on the main thread, which hands over every
// queued event at once as one JSON array text, [["name",payload],...], in emission order. So a
// burst of events costs one wake-up and one delivery.
//
// Threading: emit, add_listener, remove_listener, take_batch and reset may be called from any
// thread; one mutex guards the queue and the listener counts. `wake` is called without that mutex
// held, on the emitting thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_emitter.h"
#include "common/result.h"

namespace zelvan {

class EventQueue : public EventEmitter {
 public:
  explicit EventQueue(std::function<void()> wake);

  void emit(std::string_view event_name, std::string_view payload_json) override;

  // As emit, but says why an event was refused (bad name, payload that is not one JSON value).
  // An event without a handler is not an error: it is simply not kept.
  [[nodiscard]] Result<void> try_emit(std::string_view event_name, std::string_view payload_json);

  [[nodiscard]] Result<void> add_listener(std::string_view event_name);
  void remove_listener(std::string_view event_name);

  // As emit, but an event nobody listens to yet is held, in order, and queued when the first
  // handler for its name is added: for what the window learns before the page has booted (the
  // recordings given on the command line). Held events survive a page reload; queued ones do not.
  void emit_when_listened(std::string_view event_name, std::string_view payload_json);

  // Empty text when nothing is queued.
  std::string take_batch();

  // The page went away: its handlers and anything queued for it are gone.
  void reset();

 private:
  bool append(std::string_view event_name, std::string_view payload_json);  // mutex held

  std::function<void()> wake_;
  std::mutex mutex_;
  std::map<std::string, int, std::less<>> listeners_;
  std::map<std::string, std::vector<std::string>, std::less<>> held_;
  std::string batch_;  // "[" + entries separated by ","; empty when nothing is queued
};

}  // namespace zelvan
