// The answer side of one invocation: a result as JSON or an error text, given exactly once.
//
// ReplyOnce wraps the bridge's reply function. Copies share one state; the first call wins and
// later calls are ignored; if every copy is dropped without a call (a command that forgot to
// answer, a dialog torn down) the page still gets an error instead of a promise that never
// settles.
//
// Threading: may be called and dropped on any thread; the wrapped function is called on the
// thread that answers first (or drops last), so it must hand over to the main thread itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace zelvan {

using CommandAnswer = Result<nlohmann::ordered_json>;
using Reply = std::function<void(CommandAnswer)>;

// A command that only succeeds or fails answers null or the error's text.
inline CommandAnswer null_or_error(const Result<void>& result) {
  if (!result) return result.error_value();
  return nlohmann::ordered_json(nullptr);
}

class ReplyOnce {
 public:
  ReplyOnce(std::string command, Reply reply)
      : state_(std::make_shared<State>(std::move(command), std::move(reply))) {}

  void operator()(CommandAnswer answer) const {
    if (!state_->answered.exchange(true)) state_->reply(std::move(answer));
  }

 private:
  struct State {
    State(std::string c, Reply r) : command(std::move(c)), reply(std::move(r)) {}
    ~State() {
      if (!answered.exchange(true)) reply(Error{"Command " + command + " ended without an answer"});
    }
    std::string command;
    Reply reply;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace zelvan
