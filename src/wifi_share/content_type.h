// The media type of a shared file, and whether a phone's browser may show it in place.
//
// The type is guessed from the name alone (the files are the broadcast's, never looked into) with
// the freedesktop.org shared MIME database through GIO, which the desktop already keeps up to
// date; a name it does not know is "application/octet-stream".
//
// Broadcast files are untrusted, and the listing page that opens them holds the access token. So
// only types that cannot run script are shown in place: video, audio, raster images, PDF and
// plain text. HTML, SVG, XML and everything else are only ever downloaded.
//
// Threading: any thread (GIO locks its database).
#pragma once

#include <string>
#include <string_view>

namespace zelvan {

// "video/mp4", "image/png", "text/plain", ...; "application/octet-stream" when unknown.
std::string content_type_of(std::string_view file_name);

// True for the types above that may be shown in the browser.
bool shown_in_place(std::string_view content_type);

}  // namespace zelvan
