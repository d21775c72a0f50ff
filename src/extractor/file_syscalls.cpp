/*
 * Fills one shared constant table on first use, valid until exit.
 */
#include "extractor/file_syscalls.h"

#include <unistd.h>

namespace zelvan {

const FileSyscalls& real_file_syscalls() {
  static const FileSyscalls calls{::write, ::fsync};
  return calls;
}

}  // namespace zelvan
