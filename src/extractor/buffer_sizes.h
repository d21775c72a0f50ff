// The sizes of the large buffers of a session, in one place. A run uses the defaults; tests and
// the fuzz targets may give a session smaller ones (run_extraction_session), so that their short
// inputs reach the buffers' edges and each case allocates little.
//
//   BufferSizes small{.read = 8 * 1024, .chunk = 16 * 1024, .write = 16 * 1024};
//   auto sink = run_extraction_session(request, cancel, make_sink, clock, files, small);
#pragma once

#include <cstddef>

namespace zelvan {

// The reader's read-ahead buffer (TsReader), one per reader: the PID probe's and the main pass's.
inline constexpr size_t kReadBufferSize = 512 * 1024;
// The assembling store's chunk of body bytes placed at once.
inline constexpr size_t kAssemblyChunkSize = 1 << 20;
// The single-copy store's write buffer (OutputFile).
inline constexpr size_t kOutputBufferSize = 1024 * 1024;

// The smallest sizes a session takes (a smaller one is raised to it): a read buffer holds a few
// units of the largest size and a whole block of a failing recording; a chunk holds enough bytes
// for content alignment to compare a whole run; a write buffer, a few packets' payloads.
inline constexpr size_t kSmallestReadBuffer = 8 * 1024;
inline constexpr size_t kSmallestAssemblyChunk = 16 * 1024;
inline constexpr size_t kSmallestOutputBuffer = 16 * 1024;

struct BufferSizes {
  size_t read = kReadBufferSize;
  size_t chunk = kAssemblyChunkSize;
  size_t write = kOutputBufferSize;
};

}  // namespace zelvan
