#include "main/command_table.h"

#include "common/failure_codes.h"
#include "main/app_identity.h"
#include "main/command_args.h"
#include "main/open_path.h"
#include "main/opened_recordings.h"

#include "logging/diagnostic_commands.h"
#include "logging/extraction_commands.h"

namespace zelvan {

using ordered_json = nlohmann::ordered_json;

CommandTable::CommandTable(std::vector<CommandSpec> commands, TaskRunner& runner)
    : commands_(std::move(commands)), runner_(&runner) {}

void CommandTable::invoke(std::string_view name, const nlohmann::json& args, Reply reply) const {
  for (const auto& command : commands_) {
    if (command.name != name) continue;
    if (command.thread == CommandThread::worker) {
      runner_->post([&command, args, reply = std::move(reply)] { command.run(args, reply); });
    } else {
      command.run(args, reply);
    }
    return;
  }
  reply(coded(Error{"Command " + std::string(name) + " not found"}, failure_code::kBridge));
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> list;
  for (const auto& command : commands_) list.push_back(command.name);
  return list;
}

CommandTable make_command_table(const std::shared_ptr<AppState>& state,
                                const std::shared_ptr<EventEmitter>& events,
                                const std::shared_ptr<DiagnosticListener>& sessions, WindowOperations& window,
                                TaskRunner& runner) {
  std::vector<CommandSpec> commands;
  const auto add = [&](std::string name, CommandThread thread, auto run) {
    commands.push_back(CommandSpec{std::move(name), thread, std::move(run)});
  };

  // The dialogs open where the page asks (`folder`, optional). A chosen recording is checked as a
  // drop is: the dialog answers the files it can take, and the page hears of the others, with
  // the reason, as from a drop ("recordings-added" with only refusals).
  add("pick_source_files", CommandThread::main_thread,
      [&window, emitter = events](const nlohmann::json& args, const Reply& reply) {
        window.pick_source_files(optional_string_arg(args, "folder"), [reply, emitter](CommandAnswer answer) {
          if (!answer || !answer->is_array()) return reply(std::move(answer));
          std::vector<std::string> chosen;
          for (const auto& path : *answer) {
            if (path.is_string()) chosen.push_back(path.get<std::string>());
          }
          OpenedRecordings checked = check_opened_recordings(chosen);
          if (!checked.refused.empty()) {
            OpenedRecordings refused;
            refused.refused = std::move(checked.refused);
            emitter->emit(kRecordingsAddedEvent, recordings_added_payload(refused));
          }
          reply(ordered_json(checked.paths));
        });
      });

  add("pick_output_directory", CommandThread::main_thread,
      [&window](const nlohmann::json& args, const Reply& reply) {
        window.pick_output_directory(optional_string_arg(args, "folder"), reply);
      });

  add("start_extraction", CommandThread::worker,
      [state, sessions](const nlohmann::json& args, const Reply& reply) {
        auto sources = string_list_arg(args, "start_extraction", "sourcePaths");
        if (!sources) return reply(sources.error_value());
        auto output_dir = string_arg(args, "start_extraction", "outputDir");
        if (!output_dir) return reply(output_dir.error_value());
        ExtractionRequest request;
        request.sources.assign(sources->begin(), sources->end());
        request.output_dir = std::move(*output_dir);
        // `readAgain` true: also the recordings an earlier run into the folder read to their end.
        request.read_again = args.is_object() && args.contains("readAgain") &&
                             args["readAgain"].is_boolean() && args["readAgain"].get<bool>();
        reply(null_or_error(start_extraction(state->extraction, with_state_key(std::move(request)),
                                             diagnostic_recording(sessions))));
      });

  add("cancel_extraction", CommandThread::worker, [state](const nlohmann::json&, const Reply& reply) {
    cancel_extraction(*state->extraction);
    reply(ordered_json(nullptr));
  });

  // Without share commands (a state made without them) they answer that they are missing.
  for (const std::string_view name : kShareCommandNames) {
    add(std::string(name), CommandThread::worker,
        [state, name](const nlohmann::json& args, const Reply& reply) {
          if (!state->share)
            return reply(coded(Error{"Command " + std::string(name) + " not found"}, failure_code::kBridge));
          state->share->run(name, args, reply);
        });
  }

  add("open_path", CommandThread::worker, [](const nlohmann::json& args, const Reply& reply) {
    auto path = string_arg(args, "open_path", "path");
    if (!path) return reply(path.error_value());
    reply(null_or_error(open_path(*path)));
  });

  add("get_app_version", CommandThread::main_thread,
      [](const nlohmann::json&, const Reply& reply) { reply(ordered_json(kAppVersion)); });

  add("get_diagnostic_log_dir", CommandThread::worker, [](const nlohmann::json&, const Reply& reply) {
    auto dir = get_diagnostic_log_dir();
    if (!dir) return reply(coded(dir.error_value(), failure_code::kLogFolder));
    reply(ordered_json(std::move(*dir)));
  });

  add("read_last_diagnostic_report", CommandThread::worker,
      [](const nlohmann::json& args, const Reply& reply) {
        auto output_dir = string_arg(args, "read_last_diagnostic_report", "outputDir");
        if (!output_dir) return reply(output_dir.error_value());
        auto report = read_last_diagnostic_report(*output_dir);
        if (!report) return reply(coded(report.error_value(), failure_code::kLogFolder, *output_dir));
        reply(*report ? ordered_json(std::move(**report)) : ordered_json(nullptr));
      });

  return CommandTable(std::move(commands), runner);
}

}  // namespace zelvan
