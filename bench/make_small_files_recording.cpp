// Writes the recording of bench/many-small-files: a carousel of FILES small files (200 to 2000
// bytes each, in 20 folders) on PID 6530, sent COPIES times, as one recording.
//
//   make_small_files_recording OUT.ts FILES COPIES
//
// One cycle is built once and written COPIES times: each later copy of a file is a repeat that
// the run reads past.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/record_builder.h"
#include "support/test_stream_builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_small_files_recording OUT.ts FILES COPIES\n");
    return 2;
  }
  const unsigned long files = std::strtoul(argv[2], nullptr, 10);
  const unsigned long copies = std::strtoul(argv[3], nullptr, 10);
  zelvan::test::TsStreamBuilder cycle(6530);
  cycle.add_pat_pmt();
  uint64_t state = 88172645463325252ull;
  for (unsigned long n = 0; n < files; ++n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const size_t size = 200 + static_cast<size_t>(state % 1801);
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (n + i * 7) % 26);
    const std::string name = "folder" + std::to_string(n % 20) + "/file" + std::to_string(n) + ".txt";
    cycle.add_data(zelvan::test::record_bytes(name, body));
  }
  const std::string bytes = cycle.build();
  std::ofstream out(argv[1], std::ios::binary);
  for (unsigned long c = 0; c < copies; ++c)
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
