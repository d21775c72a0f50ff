// EventEmitter: how native code reaches whoever listens to the program's named events (the page
// through the bridge, standard output in the command-line tools, a recorder in tests).
//
// Threading: emit may be called from any thread. Implementations must keep the order of the
// events emitted by one thread and must not block the caller for long.
#pragma once

#include <string_view>

namespace zelvan {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is one complete JSON value, already encoded.
  virtual void emit(std::string_view event_name, std::string_view payload_json) = 0;
};

}  // namespace zelvan
