// Scores one zelvan-extract run of bench/recovery-yield against the recording's manifest.
//
//   score_recovery MANIFEST.json OUTPUT_DIR
//
// A file is complete when the run's report (OUTPUT_DIR/zelvan-extraction-report.json) lists it
// with truncated false, or, in a report that lists the folder as on disk ("on_disk", which
// holds what earlier runs into the folder left too), in a complete state; it is wrong when it is complete but the file in OUTPUT_DIR matches no
// version of that name byte for byte (or the name is in no version at all). Prints one line per
// group of files, "ordinary" and "ambiguous" (long zero runs, repeated blocks), then one for
// names the manifest does not know:
//   ordinary files=33 bytes=... covered=.. bound=.. whole=.. complete=.. complete_bytes=..
//            complete_bound=.. wrong=.. complete_old=.. complete_new=..
// (complete_old: the complete file is the first version sent; complete_new: a later one)
//   stray files=.. complete=..
// Each wrong file is named on standard error. Exit 1 when the inputs cannot be read.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "sha256.h"

namespace {

using Json = nlohmann::json;

struct Group {
  uint64_t files = 0, bytes = 0, covered = 0, bound = 0, whole = 0;
  uint64_t complete = 0, complete_bytes = 0, complete_bound = 0, wrong = 0;
  uint64_t complete_old = 0, complete_new = 0;
};

struct ReportEntry {
  uint64_t size = 0;
  bool truncated = true;
};

zelvan::Result<Json> read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return zelvan::Error{"cannot read " + path};
  Json j = Json::parse(in, nullptr, false);
  if (j.is_discarded()) return zelvan::Error{path + " is not JSON"};
  return j;
}

bool any_version(const Json& versions, const char* flag) {
  for (const Json& v : versions) {
    if (v.value(flag, false)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MANIFEST.json OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out_dir = argv[2];
  const auto manifest = read_json(argv[1]);
  const auto report = read_json((out_dir / "zelvan-extraction-report.json").string());
  for (const auto* input : {&manifest, &report}) {
    if (!*input) {
      std::fprintf(stderr, "score_recovery: %s\n", input->error().c_str());
      return 1;
    }
  }

  // The report names each file once; an older report calls the kept size final_size.
  std::map<std::string, ReportEntry> listed;
  const Json on_disk = report->value("on_disk", Json::array());
  if (!on_disk.empty()) {
    for (const Json& f : on_disk) {
      listed[f.value("name", std::string())] = {f.value("size", uint64_t{0}),
                                                f.value("state", std::string()) == "incomplete"};
    }
  } else {
    for (const Json& f : report->value("files", Json::array())) {
      const uint64_t size =
          f.contains("size") ? f.value("size", uint64_t{0}) : f.value("final_size", uint64_t{0});
      listed[f.value("name", std::string())] = {size, f.value("truncated", true)};
    }
  }

  std::map<std::string, Group> groups{{"ordinary", {}}, {"ambiguous", {}}};
  std::set<std::string> known;
  for (const Json& file : manifest->at("files")) {
    const std::string name = file.at("name");
    const Json& versions = file.at("versions");
    known.insert(name);
    Group& g = groups[file.value("ambiguous", false) ? "ambiguous" : "ordinary"];
    const bool bound = any_version(versions, "bound");
    ++g.files;
    g.bytes += versions.at(0).at("size").get<uint64_t>();
    g.covered += any_version(versions, "covered");
    g.bound += bound;
    g.whole += any_version(versions, "whole_copy");
    const auto it = listed.find(name);
    if (it == listed.end() || it->second.truncated) continue;
    ++g.complete;
    g.complete_bytes += it->second.size;
    g.complete_bound += bound;
    const auto digest = zelvan::bench::file_sha256_hex(out_dir / name);
    bool matches = false;
    for (size_t k = 0; k < versions.size(); ++k) {
      if (!digest || *digest != versions[k].at("sha256").get<std::string>()) continue;
      matches = true;
      ++(versions[k].value("version", 0) == 0 ? g.complete_old : g.complete_new);
      break;
    }
    if (!matches) {
      ++g.wrong;
      std::fprintf(stderr, "WRONG: %s is complete in the report but matches no version of it (%s)\n",
                   name.c_str(), digest ? ("sha256 " + *digest).c_str() : digest.error().c_str());
    }
  }

  uint64_t stray = 0, stray_complete = 0;
  for (const auto& [name, entry] : listed) {
    if (known.count(name)) continue;
    ++stray;
    if (!entry.truncated) {
      ++stray_complete;
      std::fprintf(stderr, "WRONG: %s is complete in the report but the carousel has no such name\n",
                   name.c_str());
    }
  }

  for (const auto& [label, g] : groups) {
    std::printf(
        "%s files=%llu bytes=%llu covered=%llu bound=%llu whole=%llu complete=%llu complete_bytes=%llu "
        "complete_bound=%llu wrong=%llu complete_old=%llu complete_new=%llu\n",
        label.c_str(), static_cast<unsigned long long>(g.files), static_cast<unsigned long long>(g.bytes),
        static_cast<unsigned long long>(g.covered), static_cast<unsigned long long>(g.bound),
        static_cast<unsigned long long>(g.whole), static_cast<unsigned long long>(g.complete),
        static_cast<unsigned long long>(g.complete_bytes), static_cast<unsigned long long>(g.complete_bound),
        static_cast<unsigned long long>(g.wrong), static_cast<unsigned long long>(g.complete_old),
        static_cast<unsigned long long>(g.complete_new));
  }
  std::printf("stray files=%llu complete=%llu\n", static_cast<unsigned long long>(stray),
              static_cast<unsigned long long>(stray_complete));
  return 0;
}
