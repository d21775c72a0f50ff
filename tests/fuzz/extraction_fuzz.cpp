// Fuzz target: a whole extraction session over arbitrary bytes, as one recording or two.
//
// Whatever the recordings hold, the session ends with exactly one final event, `finished` or
// `failed`, and sends nothing after it; it writes nothing outside the output folder and closes
// every recording it opened; and when it finishes, every file it lists is in the output folder
// under its listed name with its listed size, and no part file is left. Nothing touches a disk:
// the recordings are in memory and read through the session's recording calls (which can only
// read them), and the output folder is on an in-memory file system. The session's buffers are as
// small as it takes them, so that inputs of a few KiB reach their edges.
//
// Input: [flags] then, for two recordings, the first one's length (u16 LE), then the bytes.
//   flags  bit 0: two recordings (else one); bit 1: keep the single best copy (else assemble)
// The recordings are rec_1.ts and rec_2.ts; the second is all the bytes after the first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "support/collecting_sink.h"
#include "support/memory_fs.h"
#include "support/memory_recordings.h"

namespace zelvan {
namespace {

using fuzz::InputFields;

std::string event_lines(const std::vector<ExtractionEvent>& events) {
  std::string text;
  for (const auto& e : events) text += to_json(e) + "\n";
  return text.substr(0, 4000);
}

// What the session sent, for a failure (FUZZ_REQUIRE makes its text only then).
std::string seen(const std::vector<ExtractionEvent>& events) { return "events:\n" + event_lines(events); }

// A name of ordinary levels (not absolute, no "." or ".." level) stays in the folder it is put
// under: only other names need the normalised path looked at (which allocates several times).
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (size_t from = 0; from <= name.size();) {
    const size_t slash = std::min(name.find('/', from), name.size());
    const std::string_view level = name.substr(from, slash - from);
    if (level == "." || level == "..") return false;
    from = slash + 1;
  }
  return true;
}

void check_listed_files(const event::Finished& finished, const test::MemoryFs& fs,
                        const std::filesystem::path& out, const std::vector<ExtractionEvent>& events) {
  for (const ExtractedFile& file : finished.files) {
    const std::filesystem::path path = out / file.name;
    FUZZ_REQUIRE(plain_name(file.name) || path.lexically_normal().string().starts_with(out.string() + "/"),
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

  const std::filesystem::path in = "/recordings";
  const std::filesystem::path out = "/session/out";
  test::MemoryRecordings recordings;
  test::MemoryFs fs;
  fs.add_folder("/session");
  ExtractionRequest request;
  request.sources.push_back(in / "rec_1.ts");
  recordings.add(request.sources.back(), first);
  if (two_recordings) {
    request.sources.push_back(in / "rec_2.ts");
    recordings.add(request.sources.back(), bytes.subspan(first.size()));
  }
  request.output_dir = out;
  request.single_copy = (flags & 2) != 0;
  request.output_fs = &fs;

  // Kept from input to input (cleared, not given back): a vector grown anew for every input
  // grows into fresh memory, which under the sanitizers is page faults and poisoning.
  static std::vector<ExtractionEvent> kept_events;
  kept_events.clear();
  std::vector<ExtractionEvent>* const into = &kept_events;
  const std::vector<ExtractionEvent>& events = kept_events;
  const std::atomic<bool> cancel{false};
  const test::SteppingClock clock{std::chrono::milliseconds(7)};
  const auto sink = run_extraction_session(
      request, cancel,
      [into](const std::filesystem::path&) { return std::make_unique<test::CollectingSink>(into); }, clock,
      recordings, BufferSizes{kSmallestReadBuffer, kSmallestAssemblyChunk, kSmallestOutputBuffer});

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
  FUZZ_REQUIRE(recordings.open_descriptors() == 0, "left a recording open\n" + seen(events));
  return 0;
}
