// SHA-256 as lower-case hex, through GLib's GChecksum (GLib is already one of the program's
// libraries), to tell a recovered file's content from the true one without keeping either.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

typedef struct _GChecksum GChecksum;

namespace zelvan::bench {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  // The digest of everything added; the object is done then.
  std::string hex();

 private:
  GChecksum* checksum_;
};

std::string sha256_hex(std::string_view bytes);
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace zelvan::bench
