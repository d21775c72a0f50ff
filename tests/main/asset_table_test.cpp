/*
 * Checks how a page request becomes an asset: the request path is normalised or refused, the path
 * decides the content type, and lookup_asset hands out the bytes. The later tests read those bytes
 * themselves: one follows the imports from main.js through its modules, another compares the
 * script tag in index.html with the form main.js really has. lookup_asset gives a GBytes reference
 * that the caller owns, or null for an unknown path, so each test checks the pointer, copies or
 * measures the data, and then drops the reference.
 */
#include "main/asset_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zelvan {
namespace {

// A refused request gives an empty optional, and a doubtful path is refused rather than repaired:
// "//index.html" does not become "/index.html". The checks have to look at the decoded text,
// because "/%2e%2e/secret" holds no ".." and "%00" no NUL until the escapes are resolved.
TEST(AssetTable, NormalisesRequestPaths) {
  struct Case {
    const char* why;
    std::string request;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"the page itself", "/index.html", "/index.html"},
      {"the root is the page", "/", "/index.html"},
      {"no path is the page", "", "/index.html"},
      {"nested asset", "/fonts/Vazirmatn-Bold.woff2", "/fonts/Vazirmatn-Bold.woff2"},
      {"escapes are decoded", "/fonts/Vazirmatn%2DBold.woff2", "/fonts/Vazirmatn-Bold.woff2"},
      {"parent segment", "/../etc/passwd", std::nullopt},
      {"escaped parent segment", "/%2e%2e/secret", std::nullopt},
      {"current segment", "/./index.html", std::nullopt},
      {"escaped NUL", "/index.html%00.png", std::nullopt},
      {"backslash", "/fonts\\x.woff2", std::nullopt},
      {"double slash", "//index.html", std::nullopt},
      {"a folder", "/fonts/", std::nullopt},
      {"relative", "index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_asset_path(c.request), c.path) << c.why;
}

TEST(AssetTable, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/brand-logo-reference.jpg", "image/jpeg"},
      {"/fonts/Vazirmatn-Regular.woff2", "font/woff2"},
      {"/LOGO.PNG", "image/png"},                       // extension compared without case
      {"/fonts.d/README", "application/octet-stream"},  // a dot in a folder is no extension
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// Names must match whole: "/index.htm" is a prefix of a held path and "/fonts" is the folder of
// several, yet both give null.
TEST(AssetTable, HoldsThePageFilesAndNothingElse) {
  for (const char* path :
       {"/index.html", "/main.js", "/style.css", "/logo.png", "/logo-392.png", "/brand-logo-reference.jpg",
        "/fonts/Vazirmatn-Regular.woff2", "/fonts/Vazirmatn-Medium.woff2", "/fonts/Vazirmatn-Bold.woff2",
        "/fonts/Vazirmatn-ExtraBold.woff2"}) {
    GBytes* bytes = lookup_asset(path);
    // Fatal, so that a missing asset ends the test before the null pointer reaches the g_bytes
    // calls.
    ASSERT_NE(bytes, nullptr) << path;
    EXPECT_GT(g_bytes_get_size(bytes), 0u) << path;
    g_bytes_unref(bytes);
  }
  for (const char* path : {"/missing.html", "/copy-fonts.mjs", "/fonts", "/index.htm"}) {
    EXPECT_EQ(lookup_asset(path), nullptr) << path;
  }
}

// The page's code comes from main.js: either the build's bundle of all its modules, or (a Debug
// build) main.js importing the others by relative path, where the asset list is a glob of ui/, so a
// module it misses (one in a subfolder, say) would stop the page from booting.
TEST(AssetTable, ServesEveryModuleThePageImports) {
  // Matches both `from './x.js'` and a bare `import './x.js'`, in single quotes only. Capture 1
  // leaves out the "./", so './state.js' is queued below as "/state.js".
  static const std::regex import_from(R"((?:from|import) '\./([^']+)')");
  std::vector<std::string> pending = {"/main.js"};
  std::set<std::string> seen;
  bool holds_the_page = false;
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    // Modules can import each other in a circle or be imported from several places. The set lets
    // each path be read once, and that is also what ends the loop.
    if (!seen.insert(path).second) continue;
    GBytes* bytes = lookup_asset(path);
    ASSERT_NE(bytes, nullptr) << path;
    EXPECT_EQ(content_type_for(path), "text/javascript; charset=utf-8") << path;
    // GBytes data is not promised to end in a NUL, so the length is passed along. The copy has to
    // be made before the unref, which may free the data.
    const std::string text(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)),
                           g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    if (text.find("function startPage(") != std::string::npos) holds_the_page = true;
    // The matches point into text, so it must stay unchanged while the loop runs. Names are joined
    // to the root, not to the importing module's folder.
    for (std::sregex_iterator it(text.begin(), text.end(), import_from), end; it != end; ++it) {
      pending.push_back("/" + (*it)[1].str());
    }
  }
  EXPECT_TRUE(holds_the_page) << "the scripts reached from main.js hold the page's code";
}

// index.html loads main.js as a module, or, when main.js is the bundle, as a deferred classic
// script, which cannot hold an import or an export: the page would never boot.
TEST(AssetTable, ThePageLoadsItsScriptAsWhatItIs) {
  const auto text_of_asset = [](const char* path) {
    GBytes* bytes = lookup_asset(path);
    // Not an ASSERT, because googletest's fatal checks return without a value and this lambda
    // returns a string; the null is handled on the next line instead.
    EXPECT_NE(bytes, nullptr) << path;
    if (bytes == nullptr) return std::string();
    std::string text(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    return text;
  };
  const std::string page = text_of_asset("/index.html");
  const std::string script = text_of_asset("/main.js");
  const bool as_module = page.find(R"(<script type="module" src="main.js"></script>)") != std::string::npos;
  const bool as_classic = page.find(R"(<script defer src="main.js"></script>)") != std::string::npos;
  ASSERT_NE(as_module, as_classic) << "index.html loads main.js once, as a module or a deferred script";
  // Looks only at the start of a line, after optional blanks, so the word "import" in the middle
  // of a line does not count, and \b keeps out names such as "imported".
  static const std::regex module_statement(R"((^|\n)\s*(import|export)\b)");
  if (as_classic) {
    EXPECT_FALSE(std::regex_search(script, module_statement)) << "a classic main.js with import or export";
    EXPECT_TRUE(script.starts_with("\"use strict\";")) << "the bundle keeps the modules' strict mode";
  }
}

TEST(AssetTable, PageBytesAreServedUnchanged) {
  GBytes* bytes = lookup_asset("/index.html");
  ASSERT_NE(bytes, nullptr);
  const std::string text(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  EXPECT_TRUE(text.starts_with("<!DOCTYPE html>")) << "compressed storage must be transparent";
}

}  // namespace
}  // namespace zelvan
