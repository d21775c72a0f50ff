// Owning handles for GLib, GIO, GTK and WebKit values, so that no release is written by hand.
//
//   GOwned<GFile> file{g_file_new_for_path(path)};      // takes the reference *_new gives
//   GText text{g_file_get_path(file.get())};             // g_free'd text, may be null
//   GOwned<char*> list{g_uri_list_extract_uris(text)};   // a GStrv, released by g_strfreev
//   GOwned<GBytes> bytes{g_resources_lookup_data(...)};  // released by g_bytes_unref
//   GOwned<GIcon> icon = g_ref(existing_icon);            // adds a reference of its own
//
// Each handle is a std::unique_ptr with the value's own release function, so it moves, never
// copies, and hands its value over with release() to a call that takes it.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace zelvan {

// The release function of each kind of value: GObject's by default.
template <typename T>
struct GRelease {
  void operator()(T* value) const { g_object_unref(value); }
};
template <>
struct GRelease<char> {
  void operator()(char* text) const { g_free(text); }
};
template <>
struct GRelease<char*> {  // a null-terminated list of texts (GStrv)
  void operator()(char** list) const { g_strfreev(list); }
};
template <>
struct GRelease<GBytes> {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
template <>
struct GRelease<GUri> {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
template <>
struct GRelease<GError> {
  void operator()(GError* error) const { g_error_free(error); }
};
template <>
struct GRelease<GVariant> {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

template <typename T>
using GOwned = std::unique_ptr<T, GRelease<T>>;

using GText = GOwned<char>;

// A new reference to a GObject someone else owns.
template <typename T>
GOwned<T> g_ref(T* object) {
  return GOwned<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The text of a g_free'd string ("" for null), released at once.
inline std::string text_of(GText text) { return text ? std::string(text.get()) : std::string(); }

}  // namespace zelvan
