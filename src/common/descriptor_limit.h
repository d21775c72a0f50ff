// The process's limit on open file descriptors.
//
// Desktop sessions start programs with a soft limit of 1024 under a hard limit hundreds of times
// larger, kept low only for old programs that use select(2). This program never uses select
// (the share server waits with epoll), and a share server holds a descriptor per connection, so
// it raises its soft limit to the hard one before it serves.
//
// Threading: any thread; the limit belongs to the whole process.
#pragma once

#include <cstdint>

namespace zelvan {

// Raises the soft limit to the hard limit (a failure leaves it as it was) and answers the soft
// limit now in force.
uint64_t raise_descriptor_limit();

}  // namespace zelvan
