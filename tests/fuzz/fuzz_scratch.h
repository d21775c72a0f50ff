// The one scratch folder of a fuzz process: in /dev/shm when there is one (every input writes
// files, and a memory-backed folder keeps that fast and spares the disk), under the temporary
// folder otherwise. Removed with everything in it when the process exits normally.
#pragma once

#include <filesystem>

namespace zelvan::fuzz {

const std::filesystem::path& scratch_root();

// Removes everything inside `folder`, keeping the folder itself; makes it when it is missing.
void empty_folder(const std::filesystem::path& folder);

// One line per entry below `folder`, sorted by path: a regular file's size and a digest of its
// content, a folder's "/", anything else a marker. Two trees with the same files hold the same
// text. Files may be sparse and gigabytes long (a record may declare 4 GiB and bring a few
// bytes), so only the data the file system holds is read, and zeros count the same as holes.
std::string describe_tree(const std::filesystem::path& folder);

}  // namespace zelvan::fuzz
