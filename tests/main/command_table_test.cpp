/*
 * Drives the command table through invoke, with fakes for what it reaches out to: a runner that
 * queues posted tasks, an emitter that records events and a window whose dialogs answer at once.
 * The fixture's call() invokes a command and then runs the queue, so commands that answer directly
 * and those that answer from a task look alike to a test. The tests cover names, threads, error
 * texts, plain answers, a blocked share and the check of chosen files. ReplyOnce, which guarantees
 * a command's single answer, is tested without the table.
 */
#include "main/command_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/event_emitter.h"
#include "main/share/direct_share_commands.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_test_network.h"

namespace zelvan {
namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Runs posted tasks only when asked, so a test sees which commands left the calling thread.
class QueueRunner : public TaskRunner {
 public:
  void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void run_all() {
    // The list is moved out before it is walked, so a task that posts another does not change the
    // vector under the loop. The new task waits for the next run_all.
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& task : pending) task();
  }
  std::vector<std::function<void()>> tasks;
};

class NullEmitter : public EventEmitter {
 public:
  // The views are copied into strings, because the emitter's caller may free its text before a
  // test looks at it.
  void emit(std::string_view name, std::string_view payload) override { emitted.emplace_back(name, payload); }
  std::vector<std::pair<std::string, std::string>> emitted;
};

// The window as the table sees it: the dialogs answer at once, with a chosen recording and a
// cancelled folder. The table has no business with the window's other operations.
class FakeWindow : public WindowOperations {
 public:
  void pick_source_files(const std::string& start_folder, Reply reply) override {
    ++dialogs_opened;
    last_start_folder = start_folder;
    reply(chosen);
  }
  void pick_output_directory(const std::string& start_folder, Reply reply) override {
    ++dialogs_opened;
    last_start_folder = start_folder;
    reply(ordered_json(nullptr));
  }
  void show_message(const std::string&, const std::string&, Reply reply) override {
    ADD_FAILURE() << "the command table showed a message";
    reply(ordered_json(nullptr));
  }
  void focus() override { ADD_FAILURE() << "the command table took the focus"; }
  Result<void> open_url(const std::string&) override {
    ADD_FAILURE() << "the command table opened an address";
    return ok();
  }

  int dialogs_opened = 0;
  std::string last_start_folder;
  // An empty array is the answer of a cancelled file dialog, so a test that sets nothing acts as a
  // user who chose nothing. A cancelled folder dialog answers null instead.
  ordered_json chosen = ordered_json::array();
};

// The value starts as an error, so a command that stays silent cannot pass for a success, and
// `given` tells that silence from a real error.
struct Answer {
  bool given = false;
  CommandAnswer value = Error{"never answered"};
};

// Some tests run the share commands for real, so the state gets its share part before the table is
// built on it.
std::shared_ptr<AppState> state_with_share() {
  auto state = std::make_shared<AppState>();
  state->share = make_direct_share_commands();
  return state;
}

class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest()
      : emitter_(std::make_shared<NullEmitter>()),
        table_(make_command_table(state_with_share(), emitter_, emitting_listener(emitter_), window_,
                                  runner_)) {}

  // Invokes and runs whatever was posted, returning the one answer.
  Answer call(std::string_view name, const json& args = json::object()) {
    // The callback writes to this local variable, so the reply has to come before call() returns.
    // That is why the queue is run here and not left to the test.
    Answer answer;
    table_.invoke(name, args, [&answer](CommandAnswer value) {
      EXPECT_FALSE(answer.given) << "answered twice";
      answer.given = true;
      answer.value = std::move(value);
    });
    runner_.run_all();
    return answer;
  }

  // Turns an unexpected success into a text, so a failed comparison prints the result instead of
  // asking a success for its error.
  static std::string error_of(const Answer& answer) {
    return answer.value ? "(no error: " + answer.value->dump() + ")" : answer.value.error();
  }

  // The order of these members matters: they are built from top to bottom, so the runner, window
  // and emitter exist before the table that is given them, and they outlive it on the way down.
  QueueRunner runner_;
  FakeWindow window_;
  std::shared_ptr<NullEmitter> emitter_;
  CommandTable table_;
};

TEST_F(CommandTableTest, HoldsTheTwelveCommandsInRegistrationOrder) {
  EXPECT_EQ(table_.names(),
            (std::vector<std::string>{"pick_source_files", "pick_output_directory", "start_extraction",
                                      "cancel_extraction", "start_wifi_share", "stop_wifi_share",
                                      "get_wifi_share_state", "generate_qr", "open_path", "get_app_version",
                                      "get_diagnostic_log_dir", "read_last_diagnostic_report"}));
}

TEST_F(CommandTableTest, OnlyGetAppVersionAnswersOnTheCallingThread) {
  for (const auto& name : table_.names()) {
    bool answered_at_once = false;
    // No arguments are passed, and commands with required keys must still post a task: which
    // thread a command uses does not depend on whether its arguments are good.
    table_.invoke(name, json::object(), [&](CommandAnswer) { answered_at_once = true; });
    const bool posted = !runner_.tasks.empty();
    // Clearing belongs inside the loop. The dropped tasks may still hold the callback, which
    // refers to answered_at_once, and that variable lives for one round only. Leftover tasks would
    // also make the next command look posted.
    runner_.tasks.clear();  // not run: these tests do not start extractions or servers
    const bool on_main =
        name == "get_app_version" || name == "pick_source_files" || name == "pick_output_directory";
    EXPECT_EQ(posted, !on_main) << name;
    if (name == "get_app_version") {
      EXPECT_TRUE(answered_at_once);
    }
  }
  EXPECT_EQ(window_.dialogs_opened, 2) << "dialogs open on the calling (main) thread, not on a worker";
}

// The texts come from three stages: the lookup of the name, the decoding of the arguments and the
// command itself. An empty sourcePaths is a valid list, so it passes decoding and is refused only
// by the command.
TEST_F(CommandTableTest, BridgeErrorTexts) {
  struct Case {
    const char* why;
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"unknown name", "start_extract", json::object(), "Command start_extract not found"},
      {"names compare exactly", "Get_App_Version", json::object(), "Command Get_App_Version not found"},
      {"outputDir missing", "start_extraction", json{{"sourcePaths", {"/a.ts"}}},
       "command start_extraction missing required key outputDir"},
      {"sourcePaths as a text", "start_extraction", json{{"sourcePaths", "/a.ts"}, {"outputDir", "/o"}},
       "invalid args `sourcePaths` for command `start_extraction`: invalid type: string \"/a.ts\", "
       "expected a sequence"},
      {"empty list is refused by the command", "start_extraction",
       json{{"sourcePaths", json::array()}, {"outputDir", "/o"}}, "No source files selected"},
      {"open_path without path", "open_path", json::object(), "command open_path missing required key path"},
      {"generate_qr without url", "generate_qr", json{{"URL", "http://x"}},
       "command generate_qr missing required key url"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    ASSERT_TRUE(answer.given) << c.why;
    EXPECT_EQ(error_of(answer), c.error) << c.why;
  }
}

TEST_F(CommandTableTest, AnswersOfCommandsThatNeedNoOutsideWorld) {
  struct Case {
    const char* why;
    const char* command;
    json args;
    ordered_json result;
  };
  // A JSON null is a successful answer: nothing to cancel, no folder chosen and no report found
  // are not errors. The version is written out here, so its two rows change with the program's
  // version.
  const Case cases[] = {
      {"the version", "get_app_version", json::object(), "2.0.3"},
      {"unknown keys are ignored", "get_app_version", json{{"x", 1}}, "2.0.3"},
      {"nothing is shared at start", "get_wifi_share_state", json::object(),
       ordered_json::parse(R"({"running":false,"url":null,"port":null})")},
      {"cancel with nothing running", "cancel_extraction", json::object(), nullptr},
      {"a cancelled file dialog", "pick_source_files", json::object(), ordered_json::array()},
      {"cancelled folder dialog", "pick_output_directory", json::object(), nullptr},
      {"no report in a folder without one", "read_last_diagnostic_report",
       json{{"outputDir", "/nonexistent-zelvan-folder"}}, nullptr},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    ASSERT_TRUE(answer.given) << c.why;
    ASSERT_TRUE(answer.value) << c.why << ": " << answer.value.error();
    EXPECT_EQ(*answer.value, c.result) << c.why;
  }
}

// Why a share did not start reaches the page as the answer's error text. Every share port is
// held here, in a network namespace of this test's own, so nothing else on the machine is touched.
TEST_F(CommandTableTest, AShareThatCannotStartAnswersWhy) {
  if (!testing::enter_private_network()) GTEST_SKIP() << "needs a private network namespace";
  // Keeps the listeners open to the end of the test. One released earlier would free its port, and
  // the share could start on it.
  std::vector<ShareListener> held;
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    auto listener = open_share_listener("0.0.0.0", port);
    ASSERT_TRUE(listener) << listener.error();
    held.push_back(std::move(*listener));
  }
  const Answer answer = call("start_wifi_share", json{{"outputDir", "/tmp"}});
  ASSERT_TRUE(answer.given);
  EXPECT_EQ(error_of(answer), "No free port between 8080 and 8084");
  // A failed start must leave the state as it was at the beginning, with neither an address nor a
  // port filled in.
  const Answer state = call("get_wifi_share_state");
  ASSERT_TRUE(state.value) << state.value.error();
  EXPECT_EQ(*state.value, ordered_json::parse(R"({"running":false,"url":null,"port":null})"));
}

TEST_F(CommandTableTest, OpenPathOfAMissingPathFailsWithGioText) {
  const test::ScratchDir dir;
  const std::string missing = (dir / "no such folder").string();
  const Answer answer = call("open_path", json{{"path", missing}});
  EXPECT_EQ(error_of(answer),
            "Error when getting information for file \u201c" + missing + "\u201d: No such file or directory");
  // Beside the text, the error carries its parts separately. The code, the subject and the errno
  // value are what encode_answer writes as fields of their own, so the page need not take the
  // message apart.
  ASSERT_FALSE(answer.value);
  EXPECT_EQ(answer.value.error_value().code, "open_path");
  EXPECT_EQ(answer.value.error_value().subject, missing);
  EXPECT_EQ(answer.value.error_value().os_error, ENOENT);
}

// What the dialog answers is checked as a drop is: the files that can be read come back, the
// others reach the page as refusals, and the dialog opens where the page asks.
TEST_F(CommandTableTest, ChosenRecordingsAreCheckedAsDropsAre) {
  const test::ScratchDir dir;
  test::write_file(dir / "rec_1.ts", "x");
  test::write_file(dir / "notes.txt", "x");  // the dialog's "All files" allows it
  std::filesystem::create_directory(dir / "folder.ts");
  const std::string file = (dir / "rec_1.ts").string();
  const std::string text = (dir / "notes.txt").string();
  const std::string missing = (dir / "rec_").string();  // typed into the location entry
  const std::string folder = (dir / "folder.ts").string();
  // Good and bad paths alternate to show that both lists keep the order of the choice. The text
  // file is accepted because the dialog's check asks only for a readable file, whereas a drop also
  // asks for a recording's extension.
  window_.chosen = ordered_json::array({file, missing, folder, text});
  const Answer answer = call("pick_source_files", json{{"folder", dir.path().string()}});
  ASSERT_TRUE(answer.value) << answer.value.error();
  EXPECT_EQ(*answer.value, ordered_json::array({file, text}));
  EXPECT_EQ(window_.last_start_folder, dir.path().string());
  // The event's "paths" is empty because the accepted files are already the command's answer;
  // naming them here too would report them to the page twice.
  ASSERT_EQ(emitter_->emitted.size(), 1u);
  EXPECT_EQ(emitter_->emitted[0].first, "recordings-added");
  EXPECT_EQ(ordered_json::parse(emitter_->emitted[0].second),
            (ordered_json{{"paths", ordered_json::array()},
                          {"refused", ordered_json::array({{{"path", missing}, {"reason", "missing"}},
                                                           {{"path", folder}, {"reason", "notFile"}}})}}));

  window_.chosen = ordered_json::array({file});
  // The emitter collects across calls, so the first refusal has to go before the second check.
  // That call also leaves out "folder", which is optional and then reaches the window as an empty
  // text.
  emitter_->emitted.clear();
  ASSERT_TRUE(call("pick_source_files").value);
  EXPECT_EQ(window_.last_start_folder, "");
  EXPECT_TRUE(emitter_->emitted.empty()) << "nothing refused, nothing told";
}

TEST(ReplyOnce, AnswersExactlyOnceEvenWhenDropped) {
  std::vector<std::string> answers;
  const Reply collect = [&](CommandAnswer a) { answers.push_back(a ? a->dump() : "error: " + a.error()); };
  {
    ReplyOnce reply("open_path", collect);
    // Copies share one state. The answer given through the copy uses it up, so the later call on
    // the original does nothing, and neither object adds an answer when it is destroyed.
    ReplyOnce copy = reply;
    copy(ordered_json(nullptr));
    reply(ordered_json("late"));
  }
  { ReplyOnce forgotten("pick_source_files", collect); }
  // The error comes from the destruction of the ReplyOnce that was never called, so a command that
  // loses its reply still ends the page's wait.
  EXPECT_EQ(answers,
            (std::vector<std::string>{"null", "error: Command pick_source_files ended without an answer"}));
}

}  // namespace
}  // namespace zelvan
