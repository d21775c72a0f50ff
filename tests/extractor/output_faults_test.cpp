// Whole sessions over an output folder that works against them: records whose names clash with
// one another or with what the folder holds (on the in-memory file system), and things planted
// where the part files go (on the real one: hard links and FIFOs as the kernel has them). Each
// case runs in both modes (assembling, and --single-copy), and none of them may end the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "extractor/extraction_session.h"
#include "extractor/name_sanitizer.h"
#include "record_test_helpers.h"
#include "support/collecting_sink.h"
#include "support/file_bytes.h"
#include "support/memory_fs.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::read_file;
using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;

// One record to put into the recording. A slash in the name makes folder levels, as in
// "docs/readme.txt".
struct Record {
  std::string name;
  std::string body;
};

// The events of one run, in the order they were delivered. The tests judge a run by these and by
// what lies in the output folder.
struct Session {
  std::vector<ExtractionEvent> events;
  // Gives null when there are no events or the last one is not Finished, so a run that stopped in
  // another way shows up as null. The pointer goes into `events` and is good only while this
  // Session lives and the vector is unchanged.
  const event::Finished* finished() const {
    return events.empty() ? nullptr : std::get_if<event::Finished>(&events.back());
  }
};

// Builds a recording with the records in the given order, writes it into the scratch folder on the
// real disk, and extracts it to `out`. `fs` affects the output side only: the name clash tests
// pass a MemoryFs, and the planted things test leaves it null to work on real links and FIFOs.
Session run_session(const ScratchDir& scratch, const std::filesystem::path& out,
                    const std::vector<Record>& records, bool single_copy, const OutputFs* fs = nullptr) {
  TsStreamBuilder builder(6530);
  for (const Record& r : records) builder.add_data(record_bytes(r.name, r.body));
  test::write_file(scratch / "rec.ts", builder.build());
  Session session;
  // Nothing sets this, so no run here ends by being cancelled.
  std::atomic<bool> cancel{false};
  test::SteppingClock clock{std::chrono::milliseconds(1)};
  ExtractionRequest request{{scratch / "rec.ts"}, out, single_copy, fs};
  (void)run_extraction_session(request, cancel, test::collect_into(session.events), clock);
  return session;
}

// Every entry below `root`, files and the rest, except the recording.
[[maybe_unused]] std::vector<std::string> part_files_below(const std::filesystem::path& root) {
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().filename().string().ends_with(".zelvan-part")) parts.push_back(e.path().string());
  }
  return parts;
}

// The moved names are computed with clash_free_level instead of being spelled out, so these
// expectations follow its naming scheme if that changes.
const std::string kDocsMoved = clash_free_level("docs");
const std::string kReadmeMoved = clash_free_level("readme.txt");

TEST(OutputFaults, ANameClashIsBadInputAndTheRunGoesOn) {
  const struct {
    const char* why;
    // May be nullptr, which gives an empty std::function; the loop tests for that before calling
    // it, since calling an empty one throws.
    std::function<void(test::MemoryFs& fs, const std::filesystem::path& out)>
        before;  // what the folder holds
    std::vector<Record> records;
    // Paths are relative to the output folder. A record that repeats an earlier one adds no entry:
    // the case with four records expects two files.
    std::vector<std::pair<std::string, std::string>> expected;  // path, content
    // Counts names that had to move, not records. In the case with repeats, "docs/readme.txt"
    // comes twice but its clash is counted once, because the second copy goes to the name already
    // chosen.
    uint64_t clashes;
  } cases[] = {
      {"a file, then a folder of its name",
       nullptr,
       {{"docs", "file"}, {"docs/readme.txt", "inside"}, {"after.txt", "after"}},
       {{"docs", "file"}, {kDocsMoved + "/readme.txt", "inside"}, {"after.txt", "after"}},
       1},
      {"a folder, then a file of its name",
       nullptr,
       {{"docs/readme.txt", "inside"}, {"docs", "file"}, {"after.txt", "after"}},
       {{"docs/readme.txt", "inside"}, {kDocsMoved, "file"}, {"after.txt", "after"}},
       1},
      {"the moved name is kept for the repeats",
       nullptr,
       {{"docs", "file"}, {"docs/readme.txt", "inside"}, {"docs", "file"}, {"docs/readme.txt", "inside"}},
       {{"docs", "file"}, {kDocsMoved + "/readme.txt", "inside"}},
       1},
      {"a file of an earlier run where a folder goes",
       [](test::MemoryFs& fs, const auto& out) { fs.add_file(out / "docs", "old"); },
       {{"docs/readme.txt", "inside"}},
       {{"docs", "old"}, {kDocsMoved + "/readme.txt", "inside"}},
       1},
      {"a folder of an earlier run where a file goes",
       [](test::MemoryFs& fs, const auto& out) { fs.add_folder(out / "readme.txt" / "x"); },
       {{"readme.txt", "file"}},
       {{kReadmeMoved, "file"}},
       1},
      // A file named like another's part file would be overwritten by it, or overwrite it.
      {"a file named like a part file, then its owner",
       nullptr,
       {{"readme.txt.zelvan-part", "named so"}, {"readme.txt", "file"}},
       {{"readme.txt.zelvan-part", "named so"}, {kReadmeMoved, "file"}},
       1},
      {"a file, then one named like its part file",
       nullptr,
       {{"readme.txt", "file"}, {"readme.txt.zelvan-part", "named so"}},
       {{"readme.txt", "file"}, {clash_free_level("readme.txt.zelvan-part"), "named so"}},
       1},
      {"a file named like the state kept beside another between runs",
       nullptr,
       {{"readme.txt", "file"}, {"readme.txt.zelvan-state", "named so"}},
       {{"readme.txt", "file"}, {"readme.txt.zelvan-state_", "named so"}},
       1},
      {"a file named like a second version's part file, then its owner",
       nullptr,
       {{"readme.txt.2.zelvan-part", "named so"}, {"readme.txt", "file"}},
       {{"readme.txt.2.zelvan-part", "named so"}, {kReadmeMoved, "file"}},
       1},
  };
  for (const bool single_copy : {false, true}) {
    for (const auto& c : cases) {
      const std::string why = std::string(c.why) + (single_copy ? " (single copy)" : " (assembling)");
      // Both this folder and the MemoryFs are new for each case and mode, so no file of one run
      // can cause a clash in the next.
      ScratchDir scratch;  // for the recording; the output is in memory
      test::MemoryFs fs;
      // This path has to exist only in the MemoryFs, where the next line makes it; nothing is
      // created there on the real disk.
      const std::filesystem::path out = "/media/stick/out";
      fs.add_folder(out);
      if (c.before) c.before(fs, out);
      const Session s = run_session(scratch, out, c.records, single_copy, &fs);
      const event::Finished* done = s.finished();
      ASSERT_NE(done, nullptr) << why << ": " << to_json(s.events.back());
      // A clash is reported but is not an error of the run, so the end state stays the same as for
      // a recording without clashes.
      EXPECT_EQ(done->end_state, "clean") << why;
      EXPECT_EQ(done->counters.name_clashes, c.clashes) << why;
      for (const auto& [path, content] : c.expected)
        EXPECT_EQ(fs.read(out / path), content) << why << ": " << path;
      // Moving a file to another name must not cost it any bytes, so no listed file may be marked
      // as truncated.
      for (const ExtractedFile& f : done->files) EXPECT_FALSE(f.truncated) << why << ": " << f.name;
      std::vector<std::string> left_parts;
      for (const std::string& f : fs.files_below(out)) {
        if (f.ends_with(".zelvan-part")) left_parts.push_back(f);
      }
      // A record may itself be named like a part file, such as "readme.txt.zelvan-part", and then
      // that file belongs in the folder. Those expected names are taken out first, so that
      // whatever remains is a part file the run failed to clear away.
      std::erase_if(left_parts, [&](const std::string& p) {
        return std::ranges::any_of(c.expected, [&](const auto& e) { return p == e.first; });
      });
      EXPECT_EQ(left_parts, std::vector<std::string>{}) << why;
      // The clashes are counted again from the events, apart from the counter checked above, so
      // that a clash that is counted but not reported, or reported twice, fails the test.
      size_t clash_events = 0;
      for (const auto& e : s.events) clash_events += std::holds_alternative<event::NameClash>(e) ? 1 : 0;
      EXPECT_EQ(clash_events, c.clashes) << why;
    }
  }
}

// A file's later versions are assembled as "<name>.2.zelvan-part" and on: a record named
// "a.txt.2" would share its part file with the second version of "a.txt". When assembling the
// later of the two clashes; the single best copy has one version only, and nothing clashes.
TEST(OutputFaults, ANameLikeAnotherFilesLaterVersionClashesOnlyWhenAssembling) {
  // Both orders are tried because the name that comes second is the one that moves, whichever of
  // the two it is. With "a.txt" first, "a.txt.2" moves; with "a.txt.2" first, "a.txt" does.
  const std::vector<std::vector<Record>> orders = {
      {{"a.txt", "one"}, {"a.txt.2", "two"}},
      {{"a.txt.2", "two"}, {"a.txt", "one"}},
  };
  for (const auto& records : orders) {
    for (const bool single_copy : {false, true}) {
      ScratchDir scratch;
      test::MemoryFs fs;
      fs.add_folder("/out");
      const Session s = run_session(scratch, "/out", records, single_copy, &fs);
      const event::Finished* done = s.finished();
      ASSERT_NE(done, nullptr);
      EXPECT_EQ(done->counters.name_clashes, single_copy ? 0u : 1u) << records[0].name << single_copy;
      const std::string later = records[1].name;
      // The second record is looked up under its own name for the single copy and under its moved
      // name when assembling. Its content is checked too, so the two bodies cannot have been
      // mixed.
      EXPECT_EQ(fs.read("/out/" + (single_copy ? later : clash_free_level(later))), records[1].body)
          << records[0].name << single_copy;
      EXPECT_EQ(fs.read("/out/" + records[0].name), records[0].body);
    }
  }
}

// Things put at a part file's name (or the final name) before the run: nothing is written through
// them, nothing waits on them, and the file is still extracted.
TEST(OutputFaults, ThingsPlantedInTheOutputFolderAreNeverWrittenThrough) {
  const std::string part = "a.txt.zelvan-part";
  const struct {
    const char* why;
    // Called once the output folder and the victim file exist, as a hard link needs a target that
    // is there. An ASSERT inside one of these lambdas returns from the lambda only, and the case
    // then goes on.
    std::function<void(const std::filesystem::path& out, const std::filesystem::path& victim)> plant;
  } cases[] = {
      {"a hard link to an outside file at the part name",
       [&](const auto& out, const auto& victim) { std::filesystem::create_hard_link(victim, out / part); }},
      {"a symbolic link at the part name",
       [&](const auto& out, const auto& victim) { std::filesystem::create_symlink(victim, out / part); }},
      {"a dangling symbolic link at the part name",
       [&](const auto& out, const auto& victim) {
         // The target does not exist. Opening the part name for creation through this link would
         // make "victim.new" outside the output folder, which is checked for after the run.
         std::filesystem::create_symlink(victim.string() + ".new", out / part);
       }},
      {"a FIFO at the part name",
       [&](const auto& out, const auto&) { ASSERT_EQ(::mkfifo((out / part).c_str(), 0600), 0); }},
      {"an empty folder at the part name",
       [&](const auto& out, const auto&) { std::filesystem::create_directories(out / part); }},
      {"a folder with files at the part name",
       [&](const auto& out, const auto&) {
         // With a file inside, the folder cannot be cleared by a plain unlink or rmdir, unlike the
         // empty one above.
         std::filesystem::create_directories(out / part);
         test::write_file(out / part / "x", "x");
       }},
      {"a hard link to an outside file at the final name",
       [&](const auto& out, const auto& victim) {
         // The final name and the victim are then one and the same file, so truncating or writing
         // "a.txt" in place would change the victim. Putting a new file at the name leaves the
         // victim alone.
         std::filesystem::create_hard_link(victim, out / "a.txt");
       }},
      {"a FIFO at the final name",
       [&](const auto& out, const auto&) { ASSERT_EQ(::mkfifo((out / "a.txt").c_str(), 0600), 0); }},
  };
  for (const bool single_copy : {false, true}) {
    for (const auto& c : cases) {
      const std::string why = std::string(c.why) + (single_copy ? " (single copy)" : " (assembling)");
      ScratchDir scratch;
      const auto out = scratch / "out";
      std::filesystem::create_directories(out);
      // The victim lies beside the output folder, outside it but in the same scratch folder,
      // because hard links cannot cross file systems.
      test::write_file(scratch / "victim", "untouched");
      c.plant(out, scratch / "victim");
      // Opening a FIFO for writing normally blocks until there is a reader, and there is none
      // here, so a run that waited on it would hang at this call. The repeat of "a.txt" uses the
      // planted names a second time, and "b.txt" shows that the run goes on after them.
      const Session s = run_session(
          scratch, out, {{"a.txt", "content"}, {"a.txt", "content"}, {"b.txt", "b"}}, single_copy);
      const event::Finished* done = s.finished();
      ASSERT_NE(done, nullptr) << why << ": " << to_json(s.events.back());
      EXPECT_EQ(read_file(scratch / "victim"), "untouched") << why;
      EXPECT_FALSE(std::filesystem::exists(scratch / "victim.new")) << why;
      // Asked of the name itself, because read_file would follow a link and could find the right
      // content behind it.
      EXPECT_FALSE(std::filesystem::is_symlink(out / "a.txt")) << why;
      EXPECT_EQ(read_file(out / "a.txt"), "content") << why;
      EXPECT_EQ(read_file(out / "b.txt"), "b") << why;
      // Three records but two names, so two files are listed. The count is asserted before
      // files[0] is read.
      ASSERT_EQ(done->files.size(), 2u) << why;
      EXPECT_FALSE(done->files[0].truncated) << why;
    }
  }
}

}  // namespace
}  // namespace zelvan
