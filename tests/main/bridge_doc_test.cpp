// docs/bridge.md against the code: the commands it lists are the command table's, and the
// extraction events it describes are ExtractionEvent's tags, both ways.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <variant>

#include "extractor/extraction_event.h"
#include "main/bridge_protocol.h"
#include "main/command_table.h"

namespace zelvan {
namespace {

// Drops posted work. That is enough here, because the test reads only the table's names and
// invokes no command.
class NoRunner : public TaskRunner {
 public:
  void post(std::function<void()>) override {}
};

class NoEvents : public EventEmitter {
 public:
  void emit(std::string_view, std::string_view) override {}
};

// Leaves every Reply uncalled, so this window serves only to build a table, not to run commands on
// it.
class NoWindow : public WindowOperations {
 public:
  void pick_source_files(const std::string&, Reply) override {}
  void pick_output_directory(const std::string&, Reply) override {}
  void show_message(const std::string&, const std::string&, Reply) override {}
  void focus() override {}
  Result<void> open_url(const std::string&) override { return ok(); }
};

// A document that cannot be opened gives an empty text. The sets taken from it are then empty, and
// the comparisons below fail instead of passing on nothing.
std::string bridge_doc() {
  std::ifstream in(ZELVAN_BRIDGE_DOC);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines under the heading "## <title>", up to the next heading that starts with `stop`.
std::string section(const std::string& doc, const std::string& title, const std::string& stop = "## ") {
  // The newlines on both sides tie the match to a whole line: "### Commands" and "## Commands in
  // detail" are not taken for "## Commands".
  const std::string heading = "\n## " + title + "\n";
  const size_t start = doc.find(heading);
  if (start == std::string::npos) return {};
  const size_t end = doc.find("\n" + stop, start + heading.size());
  return doc.substr(start + heading.size(), end == std::string::npos ? std::string::npos : end - start);
}

// The first capture of `pattern` on each line of `text`.
std::set<std::string> captures(const std::string& text, const std::regex& pattern) {
  // The text is searched line by line so that ^ and $ in a pattern mean the ends of a line,
  // whatever the regex library makes of newlines. A line without a match adds nothing, and
  // repeated names fall together in the set.
  std::set<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) found.insert(match[1]);
  }
  return found;
}

// Builds one value-initialised event for each index of the variant and asks for its tag, so a new
// alternative is compared with the document without a change here. It needs alternatives that can
// be built without arguments.
template <size_t... I>
std::set<std::string> all_event_tags(std::index_sequence<I...>) {
  return {std::string(event_tag(ExtractionEvent(std::in_place_index<I>)))...};
}

TEST(BridgeDoc, ListsEveryCommandOfTheTableAndNoOther) {
  NoRunner runner;
  NoWindow window;
  const CommandTable table =
      make_command_table(std::make_shared<AppState>(), std::make_shared<NoEvents>(),
                         emitting_listener(std::make_shared<NoEvents>()), window, runner);
  const auto names = table.names();
  const std::set<std::string> in_code(names.begin(), names.end());
  // Here the stop is "#", a heading of any level. The extraction-event section uses the default
  // "## " instead, so that its own "### `tag`" headings do not end it.
  const std::set<std::string> in_doc =
      captures(section(bridge_doc(), "Commands", "#"), std::regex(R"(^\| `([a-z_]+)` \|)"));
  EXPECT_EQ(in_doc, in_code) << "docs/bridge.md's command table and make_command_table differ";
}

TEST(BridgeDoc, DescribesEveryExtractionEventTagAndNoOther) {
  const std::set<std::string> in_code =
      all_event_tags(std::make_index_sequence<std::variant_size_v<ExtractionEvent>>());
  const std::set<std::string> in_doc =
      captures(section(bridge_doc(), "extraction-event"), std::regex(R"(^### `([A-Za-z]+)`$)"));
  EXPECT_EQ(in_doc, in_code) << "docs/bridge.md's extraction-event sections and ExtractionEvent differ";
}

TEST(BridgeDoc, EveryOperationItListsIsOneTheBridgeAllows) {
  // A bar inside a Markdown table cell is written "\|", so the pattern asks for a backslash before
  // the bar and the captured name still contains it.
  const std::set<std::string> operations = captures(section(bridge_doc(), "The channel", "## "),
                                                    std::regex(R"(^\| `(plugin:[a-z]+\\\|[a-z_]+)` \|)"));
  // Guards the loop below, which would pass without checking anything if the pattern no longer
  // matched the rows.
  EXPECT_EQ(operations.size(), 6u);
  // Taken by value, because set elements are const and the name is edited: "plugin:event\|listen"
  // becomes "plugin:event|listen".
  for (std::string name : operations) {
    name.erase(name.find('\\'), 1);  // "\|" in a table cell is a "|"
    EXPECT_NE(classify_operation(name), BridgeOperation::not_allowed) << name;
    EXPECT_NE(classify_operation(name), BridgeOperation::command) << name;
  }
}

}  // namespace
}  // namespace zelvan
