/*
 * Reads and writes whole files in binary mode, so that test data passes through unchanged.
 */
#include "file_bytes.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelvan::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot create " + path.string());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes buffered bytes, so a full disk may show only here. It runs even after a short
  // write, so the handle is released before the throw.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace zelvan::test
