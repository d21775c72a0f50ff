// Fuzz target: a whole extraction session over arbitrary bytes, as one recording or two.
//
// Whatever the recordings hold, the session ends with exactly one final event, `finished` or
// `failed`, and sends nothing after it; it writes nothing outside the output folder and leaves
// the recordings as they were; and when it finishes, every file it lists is in the output folder
// under its listed name with its listed size, and no part file is left. The output folder is on
// an in-memory file system (the recordings are real files).
//
// Input: [flags] then, for two recordings, the first one's length (u16 LE), then the bytes.
//   flags  bit 0: two recordings (else one); bit 1: keep the single best copy (else assemble)
// The recordings are rec_1.ts and rec_2.ts; the second is all the bytes after the first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "support/collecting_sink.h"
#include "support/memory_fs.h"

namespace zelvan {
namespace {

using fuzz::InputFields;

std::filesystem::path write_recording(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  FUZZ_REQUIRE(file.good(), "cannot write the recording " + path.string());
  return path;
}

std::string event_lines(const std::vector<ExtractionEvent>& events) {
  std::string text;
  for (const auto& e : events) text += to_json(e) + "\n";
  return text.substr(0, 4000);
}

// What the session sent, for a failure (FUZZ_REQUIRE makes its text only then).
std::string seen(const std::vector<ExtractionEvent>& events) { return "events:\n" + event_lines(events); }

void check_listed_files(const event::Finished& finished, const test::MemoryFs& fs,
                        const std::filesystem::path& out, const std::vector<ExtractionEvent>& events) {
  for (const ExtractedFile& file : finished.files) {
    const std::filesystem::path path = out / file.name;
    FUZZ_REQUIRE(path.lexically_normal().string().starts_with(out.string() + "/"),
                 "listed name " + fuzz::escaped(file.name) + " leaves the folder\n" + seen(events));
    // Looked at, never read: a listed file may be a sparse image of gigabytes.
    const std::optional<FsEntry> kept = fs.lstat_path(path);
    FUZZ_REQUIRE(kept && kept->kind == FsEntry::Kind::regular,
                 "listed file " + fuzz::escaped(file.name) + " is not there\n" + seen(events));
    FUZZ_REQUIRE(kept->size == file.size,
                 "listed file " + fuzz::escaped(file.name) + " has another size\n" + seen(events));
  }
  // A finished run has given every file its final name (a broadcast name may itself end so).
  std::set<std::string> listed;
  for (const ExtractedFile& file : finished.files) listed.insert(file.name);
  for (const std::string& name : fs.files_below(out)) {
    FUZZ_REQUIRE(!name.ends_with(".zelvan-part") || listed.contains(name),
                 "left " + fuzz::escaped(name) + " behind\n" + seen(events));
  }
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  InputFields fields(data, size);
  const uint8_t flags = fields.byte();
  const bool two_recordings = (flags & 1) != 0;
  const size_t first_size = two_recordings ? fields.u16() : SIZE_MAX;
  const std::span<const uint8_t> bytes = fields.rest();
  const std::span<const uint8_t> first = bytes.first(std::min(first_size, bytes.size()));

  const std::filesystem::path in = fuzz::scratch_root() / "session" / "in";
  const std::filesystem::path out = "/session/out";
  // The recordings are written over each time: only the output is in memory.
  static const bool made = std::filesystem::create_directories(in) || true;
  (void)made;
  if (!two_recordings) {
    std::error_code ignored;
    std::filesystem::remove(in / "rec_2.ts", ignored);
  }
  test::MemoryFs fs;
  fs.add_folder("/session");
  ExtractionRequest request;
  request.sources.push_back(write_recording(in / "rec_1.ts", first));
  if (two_recordings) {
    request.sources.push_back(write_recording(in / "rec_2.ts", bytes.subspan(first.size())));
  }
  request.output_dir = out;
  request.single_copy = (flags & 2) != 0;
  request.output_fs = &fs;
  const std::string recordings_before = fuzz::describe_tree(in);

  std::vector<ExtractionEvent> events;
  const std::atomic<bool> cancel{false};
  const test::SteppingClock clock{std::chrono::milliseconds(7)};
  const auto sink = run_extraction_session(
      request, cancel,
      [&events](const std::filesystem::path&) { return std::make_unique<test::CollectingSink>(&events); },
      clock);

  size_t finals = 0;
  for (const auto& e : events) {
    if (std::holds_alternative<event::Finished>(e) || std::holds_alternative<event::Failed>(e)) ++finals;
  }
  FUZZ_REQUIRE(finals == 1, seen(events));
  const ExtractionEvent& last = events.back();
  FUZZ_REQUIRE(std::holds_alternative<event::Finished>(last) || std::holds_alternative<event::Failed>(last),
               seen(events));
  if (const auto* finished = std::get_if<event::Finished>(&last))
    check_listed_files(*finished, fs, out, events);

  for (const std::string& name : fs.files_below("/")) {
    FUZZ_REQUIRE(name.starts_with("session/out/"),
                 "wrote " + fuzz::escaped(name) + " beside the output folder\n" + seen(events));
  }
  FUZZ_REQUIRE(fs.open_descriptors() == 0, "left a file open\n" + seen(events));
  FUZZ_REQUIRE(fuzz::describe_tree(in) == recordings_before, "changed the recordings\n" + seen(events));
  return 0;
}
