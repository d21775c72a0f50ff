// The release functions of WebKit's reference-counted boxed values, for GOwned (g_owned.h).
#pragma once

#include <webkit2/webkit2.h>

#include "main/g_owned.h"

namespace zelvan {

template <>
struct GRelease<WebKitUserScript> {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
template <>
struct GRelease<WebKitScriptDialog> {
  void operator()(WebKitScriptDialog* dialog) const { webkit_script_dialog_unref(dialog); }
};
template <>
struct GRelease<WebKitApplicationInfo> {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};

}  // namespace zelvan
