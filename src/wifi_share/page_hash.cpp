/*
 * Hashes the text with GLib's SHA-256 and returns the digest in Base64; unique_ptrs with GLib's
 * own release functions free both allocations on return.
 */
#include "wifi_share/page_hash.h"

#include <glib.h>

#include <array>
#include <memory>

namespace zelvan {

std::string sha256_source(std::string_view text) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  // `length` goes in as the room in the buffer and comes back as the bytes written, 32 here.
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), length), g_free);
  return std::string("sha256-") + base64.get();
}

}  // namespace zelvan
