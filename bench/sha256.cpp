/*
 * Hashes bytes piece by piece through one GChecksum, owned by the object from constructor to
 * destructor. Both helpers create a hasher of their own, feed it through add and end with hex; the
 * file helper reads 1 MiB at a time, so memory use doesn't grow with the file.
 */
#include "sha256.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/os_error.h"

namespace zelvan::bench {

Sha256::Sha256() : checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}
Sha256::~Sha256() { g_checksum_free(checksum_); }

void Sha256::add(std::string_view bytes) {
  // g_checksum_update takes a signed length; feed large inputs in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::string_view piece = bytes.substr(at, kPiece);
    g_checksum_update(checksum_, reinterpret_cast<const guchar*>(piece.data()),
                      static_cast<gssize>(piece.size()));
  }
}

// GLib closes the checksum here and keeps ownership of the text, which is copied into the returned
// string.
std::string Sha256::hex() { return g_checksum_get_string(checksum_); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes);
  return sha.hex();
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return Error{"cannot open " + path.string() + ": " + os_error_text(errno), errno};
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) sha.add({buffer.data(), got});
  // fread gives 0 at the end of the file and on an error alike; without this check a half-read
  // file would get a digest.
  if (std::ferror(file.get())) return Error{"cannot read " + path.string() + ": " + os_error_text(EIO), EIO};
  return sha.hex();
}

}  // namespace zelvan::bench
