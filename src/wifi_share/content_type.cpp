#include "wifi_share/content_type.h"

#include <gio/gio.h>

#include <array>
#include <memory>

namespace zelvan {

std::string content_type_of(std::string_view file_name) {
  const std::string name(file_name);
  gboolean uncertain = FALSE;
  std::unique_ptr<gchar, decltype(&g_free)> guessed(
      g_content_type_guess(name.c_str(), nullptr, 0, &uncertain), g_free);
  if (!guessed) return "application/octet-stream";
  // On Linux a content type is a media type; this turns any other form into one all the same.
  std::unique_ptr<gchar, decltype(&g_free)> media(g_content_type_get_mime_type(guessed.get()), g_free);
  if (!media) return "application/octet-stream";
  return media.get();
}

bool shown_in_place(std::string_view content_type) {
  // Raster formats only: "image/svg+xml" is a document that can carry script.
  static constexpr std::array<std::string_view, 9> kRasterImages = {
      "image/png",  "image/jpeg", "image/gif",  "image/webp", "image/bmp",
      "image/avif", "image/heic", "image/heif", "image/x-bmp"};
  if (content_type.starts_with("video/") || content_type.starts_with("audio/")) return true;
  if (content_type == "application/pdf" || content_type == "text/plain") return true;
  for (std::string_view raster : kRasterImages) {
    if (content_type == raster) return true;
  }
  return false;
}

}  // namespace zelvan
