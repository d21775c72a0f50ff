// Writes small recordings for the end-to-end tests, all in PES packets on PID 6530. The files'
// names and bodies are fixed (see below), so the tests know what the extraction must produce.
//
//   e2e_make_recording DIR       -> DIR/recording_1.ts, DIR/recording_2.ts: PAT/PMT and three
//                                   files, the first sent a second time as broadcasts repeat,
//                                   split into two parts in the middle of a record
//   e2e_make_recording --ui DIR  -> the page's flows:
//                                   DIR/broadcast_part1.ts, DIR/broadcast_part2.ts: a Persian
//                                     name, a 70 000-byte file and readme.txt ("hello"), the
//                                     second part starting with the third record
//                                   DIR/many_files.ts: many/f0.txt .. many/f3999.txt, 40 bytes each
//                                   DIR/no_records.ts: 2000 null packets and no record
// Prints the paths written, one a line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "support/file_bytes.h"
#include "support/record_builder.h"
#include "support/test_stream_builder.h"

namespace {

using namespace zelvan::test;

void print(const std::filesystem::path& path) { std::printf("%s\n", path.c_str()); }

void write_shell_recording(const std::filesystem::path& dir) {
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
  for (const auto& part : write_parts(dir, bytes, {bytes.size() / 2}, "recording")) print(part);
}

void write_ui_recordings(const std::filesystem::path& dir) {
  TsStreamBuilder broadcast;
  broadcast.add_data(record_bytes("docs/راهنما.txt", "سلام دنیا\n"))
      .add_data(record_bytes("video/clip.bin", std::string(70'000, '\x07')));
  const size_t second_part = broadcast.packet_count() * zelvan::kTsPacketSize;
  broadcast.add_data(record_bytes("readme.txt", "hello"));
  const std::string bytes = broadcast.build();
  write_file(dir / "broadcast_part1.ts", bytes.substr(0, second_part));
  write_file(dir / "broadcast_part2.ts", bytes.substr(second_part));
  print(dir / "broadcast_part1.ts");
  print(dir / "broadcast_part2.ts");

  // Each finished file is synced to the disk: four thousand of them keep a run going a while.
  std::string records;
  for (int i = 0; i < 4000; ++i)
    records += record_bytes("many/f" + std::to_string(i) + ".txt", std::string(40, 'x'));
  write_file(dir / "many_files.ts", TsStreamBuilder().add_data(records).build());
  print(dir / "many_files.ts");

  write_file(dir / "no_records.ts", TsStreamBuilder().add_null_packets(2000).build());
  print(dir / "no_records.ts");
}

}  // namespace

int main(int argc, char** argv) {
  const bool ui = argc == 3 && std::strcmp(argv[1], "--ui") == 0;
  if (argc != 2 && !ui) {
    std::fprintf(stderr, "usage: e2e_make_recording [--ui] DIR\n");
    return 2;
  }
  try {
    if (ui) {
      write_ui_recordings(argv[2]);
    } else {
      write_shell_recording(argv[1]);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_make_recording: %s\n", error.what());
    return 1;
  }
}
