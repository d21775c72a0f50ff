#include "scratch_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace zelvan::test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvan-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw; a folder left behind in the temporary directory is harmless.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zelvan::test
