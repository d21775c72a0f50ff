/*
 * Answers WebKit's requests for the program's own scheme from the built-in asset table.
 * Registration installs one handler on a web context; for a request it checks the method, then the
 * host, the path and the table, and finishes with a single response. Errors take the same way out
 * as assets, with a short text as their body. Nothing is kept between requests.
 */
#include "main/shell/asset_scheme.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "main/app_identity.h"
#include "main/asset_table.h"
#include "main/g_owned.h"

namespace zelvan {

namespace {

void respond(WebKitURISchemeRequest* request, GBytes* body, guint status, const char* reason,
             const std::string& content_type) {
  // The stream holds its own reference to the bytes, so the caller may drop `body` on return even
  // if WebKit has not read it yet.
  const GOwned<GInputStream> stream{g_memory_input_stream_new_from_bytes(body)};
  const GOwned<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body)))};
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Once headers are set, WebKit takes the media type from them alone.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// `reason` is both the status phrase and the body. The bytes are not copied, so it must outlive
// the response, as the string literals passed here do.
void respond_text(WebKitURISchemeRequest* request, guint status, const char* reason) {
  const GOwned<GBytes> body{g_bytes_new_static(reason, std::strlen(reason))};
  respond(request, body.get(), status, reason, "text/plain; charset=utf-8");
}

void handle_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is let through and handled like GET.
  if (method != nullptr && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    respond_text(request, 405, "Method Not Allowed");
    return;
  }
  // The encoded flag keeps percent escapes as sent, so %2F does not become a slash before
  // normalize_asset_path sees it. An address that does not parse gives null and ends as a 404.
  const GOwned<GUri> uri{
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)};
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  const bool own_host = host != nullptr && kAssetHost == host;
  // own_host is true only when the address parsed, so uri is not null here. A foreign host, a
  // refused path and an unknown asset all leave `body` empty and share the 404 below.
  const auto path = own_host ? normalize_asset_path(g_uri_get_path(uri.get())) : std::nullopt;
  const GOwned<GBytes> body{path ? lookup_asset(*path) : nullptr};
  if (!body) {
    respond_text(request, 404, "Not Found");
    return;
  }
  // A body exists only when `path` has a value, so it can be dereferenced here.
  respond(request, body.get(), 200, "OK", content_type_for(*path));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, handle_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure, CORS-enabled origin: module scripts, fonts and storage behave as on https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace zelvan
