// Why a share could not start: zelvan-share prints these texts; the window's page words each by
// its code (failure_codes.h) and the system's error number that travel with it.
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
