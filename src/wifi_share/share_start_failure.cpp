/*
 * Builds the errors for a share that fails to start, each a fixed English text paired through
 * coded() with its own failure code, so callers can tell the cases apart without parsing the text.
 */
#include "wifi_share/share_start_failure.h"

#include <string>

#include "common/failure_codes.h"
#include "common/os_error.h"
#include "wifi_share/port_probe.h"

namespace zelvan {

Error no_free_share_port() {
  return coded(Error{"No free port between " + std::to_string(kFirstSharePort) + " and " +
                     std::to_string(kLastSharePort)},
               failure_code::kShareNoPort);
}

Error share_address_not_bound(int error_number) {
  return coded(Error{"The address could not be bound: " + os_error_text(error_number), error_number},
               failure_code::kShareBind);
}

// Only the message and os_error of `cause` are carried over; the new error gets its own code.
Error share_random_source_unreadable(const Error& cause) {
  return coded(Error{"The random source could not be read: " + cause.message, cause.os_error},
               failure_code::kShareRandom);
}

Error share_server_not_started() {
  return coded(Error{"The HTTP server could not start"}, failure_code::kShareServer);
}

}  // namespace zelvan
