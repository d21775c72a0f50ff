// The reasons a share does not start, as the user reads them. The page's text table translates
// these exact words, so a change to any of them must show up here first.
#include "wifi_share/share_start_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {
namespace {

TEST(ShareStartFailure, TextsThePageTranslatesAndTheSystemErrorBehindThem) {
  struct Case {
    const char* why;
    Error error;
    const char* text;
    int os_error;
  };
  const Case cases[] = {
      {"every port taken", no_free_share_port(), "No free port between 8080 and 8084", 0},
      {"address of no interface", share_address_not_bound(EADDRNOTAVAIL),
       "The address could not be bound: Cannot assign requested address (os error 99)", EADDRNOTAVAIL},
      {"out of descriptors", share_address_not_bound(EMFILE),
       "The address could not be bound: Too many open files (os error 24)", EMFILE},
      {"kernel without getrandom", share_random_source_unreadable(os_error(ENOSYS)),
       "The random source could not be read: Function not implemented (os error 38)", ENOSYS},
      {"the HTTP library refused", share_server_not_started(), "The HTTP server could not start", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message, c.text) << c.why;
    EXPECT_EQ(c.error.os_error, c.os_error) << c.why;
  }
}

}  // namespace
}  // namespace zelvan
