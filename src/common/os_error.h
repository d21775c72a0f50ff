// The text of an operating-system error as the program shows it everywhere:
// the system's message, then " (os error N)". Example: "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "common/result.h"

namespace zelvan {

std::string os_error_text(int error_number);

// The error number's symbolic name ("ENOSPC"), "" for 0 or a number the system does not name.
std::string os_error_name(int error_number);

// An Error carrying os_error_text(error_number) and the number itself.
Error os_error(int error_number);

}  // namespace zelvan
