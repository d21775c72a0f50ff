// The command table: the twelve commands the page may invoke, in registration order, which is
// also the order in which an incoming name is compared.
//
//   CommandTable table = make_command_table(state, events, emitting_listener(events), window, pool);
//   table.invoke("get_app_version", {}, reply);   // reply("2.0.3") before it returns
//   table.invoke("nope", {}, reply);              // reply(Error{"Command nope not found"})
//
// Threading: invoke is called on the main thread. A command marked `main_thread` runs there
// before invoke returns: most answer at once, the dialogs answer later from a main-loop callback
// (they never block the loop). `worker` commands run on the TaskRunner and answer from there.
// Each invocation is answered exactly once (see ReplyOnce).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/diagnostic_listener.h"
#include "main/app_state.h"
#include "main/command_reply.h"
#include "main/task_runner.h"
#include "main/window_operations.h"

namespace zelvan {

enum class CommandThread { main_thread, worker };

struct CommandSpec {
  std::string name;
  CommandThread thread;
  std::function<void(const nlohmann::json& args, const Reply& reply)> run;
};

class CommandTable {
 public:
  CommandTable(std::vector<CommandSpec> commands, TaskRunner& runner);

  void invoke(std::string_view name, const nlohmann::json& args, Reply reply) const;

  std::vector<std::string> names() const;

 private:
  std::vector<CommandSpec> commands_;
  TaskRunner* runner_;
};

// `window` and `runner` must outlive the table; the window's dialogs are opened on the thread
// that invokes.
// The page's own events (recordings-added) go to `events`; every extraction session reports to
// `sessions` (emitting_listener(events), or a listener around it, for the page).
CommandTable make_command_table(const std::shared_ptr<AppState>& state,
                                const std::shared_ptr<EventEmitter>& events,
                                const std::shared_ptr<DiagnosticListener>& sessions, WindowOperations& window,
                                TaskRunner& runner);

}  // namespace zelvan
