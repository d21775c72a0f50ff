/*
 * Gives a fuzz process one scratch folder and turns a folder tree into text that can be compared.
 * The folder is made on the first request, and later requests return the same path. A target
 * empties a folder below it, writes its input there and calls describe_tree before and after the
 * code under test, so a changed name, size or content shows up as a different text.
 */
#include "fuzz_scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

namespace zelvan::fuzz {
namespace {

std::filesystem::path make_scratch_root() {
  std::filesystem::path base = "/dev/shm";
  if (::access(base.c_str(), W_OK | X_OK) != 0) base = std::filesystem::temp_directory_path();
  std::string pattern = (base / "zelvan-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so after it `pattern` holds the name of the folder it
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

void remove_scratch_root() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_root(), ignored);
}

constexpr size_t kBlock = 4096;

// 64-bit FNV-1a over the file's blocks that hold anything but zeros, each with its offset.
std::string content_digest(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "unreadable";
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      hash ^= bytes[i];
      hash *= 1099511628211ull;
    }
  };
  std::array<uint8_t, kBlock> block;
  off_t at = 0;
  while (true) {
    const off_t data = ::lseek(fd.get(), at, SEEK_DATA);
    if (data < 0) break;  // no data after `at` (ENXIO)
    const off_t hole = ::lseek(fd.get(), data, SEEK_HOLE);
    if (hole < 0) return "unreadable";
    // Blocks are counted from the start of the file, not from where the data begins: data starting
    // at 5000 is read from 4096, so equal content is cut into equal blocks.
    for (off_t offset = data - data % static_cast<off_t>(kBlock); offset < hole;
         offset += static_cast<off_t>(kBlock)) {
      const ssize_t n = ::pread(fd.get(), block.data(), kBlock, offset);
      if (n <= 0) break;
      const auto size = static_cast<size_t>(n);
      // Only the n bytes just read are tested, as the last block may be short and the rest of the
      // buffer then holds older bytes.
      if (std::all_of(block.begin(), block.begin() + n, [](uint8_t b) { return b == 0; })) continue;
      const auto where = static_cast<uint64_t>(offset);
      // Without the offset, a block that moved to another place among zeros would leave the digest
      // unchanged.
      mix(reinterpret_cast<const uint8_t*>(&where), sizeof where);
      mix(block.data(), size);
    }
    at = hole;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

const std::filesystem::path& scratch_root() {
  static const std::filesystem::path root = [] {
    std::filesystem::path made = make_scratch_root();
    std::atexit(remove_scratch_root);
    return made;
  }();
  return root;
}

void empty_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
}

std::string describe_tree(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).string();
    std::error_code kind_ec;
    // symlink_status looks at the entry itself, so a link gets the marker and its target is not
    // read.
    const auto kind = it->symlink_status(kind_ec).type();
    if (kind == std::filesystem::file_type::regular) {
      std::error_code size_ec;
      const auto size = std::filesystem::file_size(it->path(), size_ec);
      lines.push_back(name + " " + std::to_string(size) + " bytes " + content_digest(it->path()));
    } else if (kind == std::filesystem::file_type::directory) {
      lines.push_back(name + "/");
    } else {
      lines.push_back(name + " (not a regular file)");
    }
  }
  // Directory iteration has no fixed order, so unsorted lines could differ for an unchanged tree.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace zelvan::fuzz
