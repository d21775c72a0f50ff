// Writes a small recording for the end-to-end tests: PAT/PMT and three files in PES packets on
// PID 6530, the first file sent a second time as broadcasts repeat, split into two parts.
//
//   e2e_make_recording DIR      -> DIR/recording_1.ts, DIR/recording_2.ts
// Prints the part paths, one a line. The files' names and bodies are fixed (see below), so the
// tests know what the extraction must produce.
#include <cstdio>
#include <exception>
#include <string>

#include "support/record_builder.h"
#include "support/test_stream_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_make_recording DIR\n");
    return 2;
  }
  try {
    using namespace zelvan::test;
    std::string photo(150'000, '\0');
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 7 + 3) % 251);
    TsStreamBuilder builder;
    builder.add_pat_pmt()
        .add_data(record_bytes("hello.txt", "hello from the broadcast\n"))
        .add_null_packets(3)
        .add_data(record_bytes("docs/readme.md", "# Zelvan\n"))
        .add_data(record_bytes("photo.bin", photo))
        .add_data(record_bytes("hello.txt", "hello from the broadcast\n"));
    const std::string bytes = builder.build();
    const auto parts = write_parts(argv[1], bytes, {bytes.size() / 2}, "recording");
    for (const auto& part : parts) std::printf("%s\n", part.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_make_recording: %s\n", error.what());
    return 1;
  }
}
