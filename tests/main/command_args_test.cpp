/*
 * Checks how commands read their arguments: string_arg and string_list_arg look up one key in the
 * JSON arguments and give either the value or an error text. An absent key and a value of the
 * wrong form have different texts, compared here word for word.
 */
#include "main/command_args.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

using nlohmann::json;

TEST(CommandArgs, WrongFormsNameKeyCommandAndDecoderReason) {
  struct Case {
    const char* why;
    json value;
    std::string error;
  };
  // The cases differ only after this prefix. The end of the text tells where decoding stopped:
  // "expected a sequence" when the value itself is no list, "expected a string" when an element
  // such as the 7 in ["a.ts", 7] is wrong.
  const std::string prefix = "invalid args `sourcePaths` for command `start_extraction`: invalid type: ";
  const Case cases[] = {
      {"a text where a list belongs", "a.ts", prefix + "string \"a.ts\", expected a sequence"},
      {"quotes in the text are escaped", "say \"hi\"",
       prefix + "string \"say \\\"hi\\\"\", expected a sequence"},
      {"null", nullptr, prefix + "null, expected a sequence"},
      {"an object", json::object(), prefix + "map, expected a sequence"},
      {"a boolean", true, prefix + "boolean `true`, expected a sequence"},
      {"an integer", 5, prefix + "integer `5`, expected a sequence"},
      {"a negative integer", -5, prefix + "integer `-5`, expected a sequence"},
      {"a fraction", 1.5, prefix + "floating point `1.5`, expected a sequence"},
      {"a whole float keeps its decimal point", 2.0, prefix + "floating point `2.0`, expected a sequence"},
      {"a list element that is not a text", json::array({"a.ts", 7}),
       prefix + "integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    // nlohmann turns this brace list of one key and value into an object with a single member.
    auto list = string_list_arg(json{{"sourcePaths", c.value}}, "start_extraction", "sourcePaths");
    ASSERT_FALSE(list) << c.why;
    EXPECT_EQ(list.error(), c.error) << c.why;
  }
}

// Texts, numbers and booleans are quoted in the error, but arrays and objects are named by kind
// only, as "sequence" and "map".
TEST(CommandArgs, TextArgumentRefusesOtherForms) {
  auto path = string_arg(json{{"path", json::array()}}, "open_path", "path");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(),
            "invalid args `path` for command `open_path`: invalid type: sequence, expected a string");
}

// Keys compare with case, so "outputdir" does not stand in for "outputDir". Arguments that are not
// an object are treated as having no keys and get the same text.
TEST(CommandArgs, MissingKeyNamesCommandAndKey) {
  struct Case {
    const char* why;
    json args;
  };
  const Case cases[] = {
      {"empty object", json::object()},
      {"only other keys", json{{"outputdir", "/x"}, {"sourcePaths", json::array()}}},
      {"arguments that are not an object", json::array({"/x"})},
  };
  for (const auto& c : cases) {
    auto dir = string_arg(c.args, "start_extraction", "outputDir");
    ASSERT_FALSE(dir) << c.why;
    EXPECT_EQ(dir.error(), "command start_extraction missing required key outputDir") << c.why;
  }
}

TEST(CommandArgs, TakesValuesAndIgnoresUnknownKeys) {
  // The list is out of alphabetical order on purpose: the result must keep the order given.
  const json args = {{"sourcePaths", {"b.ts", "a.ts"}}, {"outputDir", "/out"}, {"extra", 1}};
  auto list = string_list_arg(args, "start_extraction", "sourcePaths");
  auto dir = string_arg(args, "start_extraction", "outputDir");
  ASSERT_TRUE(list);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*list, (std::vector<std::string>{"b.ts", "a.ts"}));
  EXPECT_EQ(*dir, "/out");
}

}  // namespace
}  // namespace zelvan
