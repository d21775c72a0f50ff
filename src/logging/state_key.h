// The user's state key: the secret that seals the state an extraction keeps in an output folder
// between runs (extractor/kept_state.h). 32 random bytes in "state-key" beside the log folder
// (".../ZelvanExtractor/state-key" under the state directory of log_directory.h), made on first
// use, readable by the user alone.
//
// A key file that is not the user's own, that others may read, or that is not 32 bytes is not
// used: the run then keeps no state and trusts none, as a run without a state directory would.
//
// Threading: callable from any thread; two processes making the key at once end with one key
// (it is linked into place, never overwritten).
#pragma once

#include <filesystem>

#include "common/result.h"
#include "extractor/kept_state.h"

namespace zelvan {

// The key at `path`, made there (and its folder, 0700) when there is none.
[[nodiscard]] Result<StateKey> load_or_make_state_key(const std::filesystem::path& path);

// Where the key lives by the process environment.
std::filesystem::path state_key_path();

}  // namespace zelvan
