// Why a share could not start, in the words the user reads: the window's page shows them on the
// share screen, zelvan-share prints them. The page translates each by its fixed words (the
// system's own text after the colon stays as it is), so these texts change only together with
// the page's text table.
//
// Threading: plain values; callable from any thread.
#pragma once

#include "common/result.h"

namespace zelvan {

// "No free port between 8080 and 8084"
Error no_free_share_port();

// "The address could not be bound: " and the system's text, e.g.
// "The address could not be bound: Cannot assign requested address (os error 99)".
Error share_address_not_bound(int error_number);

// "The random source could not be read: " and the text of `cause` (the system's).
Error share_random_source_unreadable(const Error& cause);

// "The HTTP server could not start" (the library gives no reason of its own).
Error share_server_not_started();

}  // namespace zelvan
