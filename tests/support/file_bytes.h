// Whole files as strings, for tests and benchmarks that set up inputs and look at outputs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvan::test {

// The bytes of `path`; empty when it cannot be opened, so that a missing file fails the
// comparison that follows rather than the test's set-up.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to `path`, replacing it; throws std::runtime_error on failure (a failed test).
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelvan::test
