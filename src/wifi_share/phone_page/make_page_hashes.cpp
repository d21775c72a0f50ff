// Build step: writes the header that holds the Content-Security-Policy hash sources of the inline
// style and script of the phone's pages, from the very files the build bundles.
//
//   make_page_hashes OUT.h NAME=FILE...
//
// writes, for each NAME, `inline constexpr std::string_view NAME = "sha256-...";` into the
// namespace zelvan::phone_page_hashes. The page inlines each file byte for byte, so the hash of
// the file is the hash of the element's text.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "wifi_share/page_hash.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_page_hashes OUT.h NAME=FILE...\n";
    return 2;
  }
  std::ostringstream header;
  header << "// Made by make_page_hashes from the files of src/wifi_share/phone_page/ at build time.\n"
            "#pragma once\n\n#include <string_view>\n\nnamespace zelvan::phone_page_hashes {\n\n";
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::cerr << "make_page_hashes: expected NAME=FILE, got " << argument << "\n";
      return 2;
    }
    std::ifstream file(argument.substr(equals + 1), std::ios::binary);
    if (!file) {
      std::cerr << "make_page_hashes: cannot read " << argument.substr(equals + 1) << "\n";
      return 1;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    header << "inline constexpr std::string_view " << argument.substr(0, equals) << " = \""
           << zelvan::sha256_source(bytes.str()) << "\";\n";
  }
  header << "\n}  // namespace zelvan::phone_page_hashes\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << header.str();
  return out.good() ? 0 : 1;
}
