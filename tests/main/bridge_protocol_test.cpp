/*
 * Pins the three steps of a call from the page: its text is parsed into an id, a name and
 * arguments, the name is classed as a command or a shell operation, and the result or error is
 * encoded as JSON text. Parsing gives nothing when the key, the id or the command is absent or has
 * the wrong type.
 */
#include "main/bridge_protocol.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

TEST(BridgeProtocol, ParsesInvocationsAndDropsAnythingElse) {
  struct Case {
    const char* why;
    std::string text;
    bool parsed;
  };
  const Case cases[] = {
      {"complete", R"({"key":"k","id":3,"cmd":"get_app_version","args":{}})", true},
      {"no args is an empty object", R"({"key":"k","id":3,"cmd":"x"})", true},
      {"no key", R"({"id":3,"cmd":"x","args":{}})", false},
      {"key not a text", R"({"key":5,"id":3,"cmd":"x"})", false},
      {"no id: nothing to answer to", R"({"key":"k","cmd":"x"})", false},
      {"fractional id", R"({"key":"k","id":1.5,"cmd":"x"})", false},
      {"no command", R"({"key":"k","id":3})", false},
      {"not JSON", "get_app_version", false},
      {"not an object", "[1,2]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bridge_message(c.text).has_value(), c.parsed) << c.why;

  // Unlike the other fields, unusable arguments do not drop the message. The call keeps its id, so
  // it can still be answered.
  auto message = parse_bridge_message(R"({"key":"k","id":9,"cmd":"open_path","args":[1]})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->id, 9);
  EXPECT_EQ(message->name, "open_path");
  EXPECT_EQ(message->args, nlohmann::json::object()) << "arguments that are not an object count as none";
}

// A plain name counts as a command whether or not one exists, while a "plugin:" name has to be a
// known operation: the fs and shell names here are refused.
TEST(BridgeProtocol, ShellOperationsAndTheAcl) {
  struct Case {
    const char* name;
    BridgeOperation operation;
  };
  const Case cases[] = {
      {"start_extraction", BridgeOperation::command},
      {"no_such_command", BridgeOperation::command},  // the table answers "not found"
      {"plugin:event|listen", BridgeOperation::listen},
      {"plugin:event|unlisten", BridgeOperation::unlisten},
      {"plugin:opener|open_url", BridgeOperation::open_external},
      {"plugin:dialog|message", BridgeOperation::show_message},
      {"plugin:window|set_focus", BridgeOperation::focus_window},
      {"plugin:window|language", BridgeOperation::page_language},
      {"plugin:fs|read_file", BridgeOperation::not_allowed},
      {"plugin:shell|execute", BridgeOperation::not_allowed},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_operation(c.name), c.operation) << c.name;
}

TEST(BridgeProtocol, AnswersAreJsonTextForResultsAndErrors) {
  // ordered_json keeps members in the order they were added, which makes a comparison of the whole
  // text possible.
  const auto result = encode_answer(nlohmann::ordered_json{{"running", false}, {"url", nullptr}});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.json, R"({"running":false,"url":null})");
  // The error number is 0, so system_error and detail stay empty, but their keys are still
  // written: the page gets the same five fields for each error.
  const auto error = encode_answer(Error{"Command \"x\" not found", 0, "bridge"});
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(
      error.json,
      R"({"message":"Command \"x\" not found","code":"bridge","subject":"","system_error":"","detail":""})");
  // With a number set, the symbolic name and the system's text are added: 13 gives "EACCES" and
  // "Permission denied (os error 13)".
  const auto system = encode_answer(Error{"Could not open", 13, "open_path", "/r/report.json"});
  EXPECT_EQ(
      system.json,
      R"j({"message":"Could not open","code":"open_path","subject":"/r/report.json","system_error":"EACCES","detail":"Permission denied (os error 13)"})j");
  const auto script_like = encode_answer(nlohmann::ordered_json("</script><script>alert(1)</script>"));
  EXPECT_EQ(script_like.json, R"("</script><script>alert(1)</script>")") << "stays data for JSON.parse";
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on it by default. The answer
  // must still be written, so the encoder has to replace such bytes.
  const auto broken = encode_answer(nlohmann::ordered_json("a\xff"));
  EXPECT_EQ(broken.json, "\"a\xEF\xBF\xBD\"") << "bytes that are not UTF-8 become U+FFFD";
}

}  // namespace
}  // namespace zelvan
