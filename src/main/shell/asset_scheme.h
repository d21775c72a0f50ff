// Serves the built-in page under zelvan://app/: the asset table's bytes with their media type, a
// real 404 for any other path or host, 405 for methods other than GET and HEAD.
//
// Threading: main thread (WebKit calls the scheme handler there).
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace zelvan {

void register_asset_scheme(WebKitWebContext* context);

}  // namespace zelvan
