// NameClaims: keeps a file and a folder of one session from wanting the same path.
//
// Record names are free text, so one record may be called "docs" and another "docs/readme.txt":
// the first wants a file where the second wants a folder. That is bad input, not an output
// error. The record that comes later goes under another name, its clashing level replaced by
// clash_free_level ("docs~1a2b3c4d"), and the run goes on. What the output folder already holds
// counts too: a file (or a link, or anything but a folder) where a folder level is wanted, and a
// folder where the file is wanted.
//
// A file is written first as its part file ("<name>.zelvan-part", "<name>.2.zelvan-part", ...),
// so a record named like the part file of another would overwrite it, or be overwritten: the
// later of the two clashes as well.
//
// The names of the state the engine keeps between runs (kept_state_names.h) are its own too: a
// record named "a.txt.zelvan-state" goes to "a.txt.zelvan-state_".
//
// A name, once placed, keeps its place for the rest of the session, so that the repeats of a
// record go where its first copy went.
//
// Threading: belongs to one output store, on the session's worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extractor/output_fs.h"

namespace zelvan {

struct PlacedName {
  std::vector<std::string> levels;  // where the file goes
  bool moved = false;               // true only the first time a name is placed elsewhere
};

class NameClaims {
 public:
  NameClaims(std::filesystem::path output_dir, const OutputFs& fs)
      : output_dir_(std::move(output_dir)), fs_(fs) {}

  // Where the file of the sanitised `levels` goes; nothing when no free name was found (the
  // record is then read past).
  std::optional<PlacedName> place(const std::vector<std::string>& levels);

 private:
  bool clashes(const std::string& path, bool as_file) const;

  const std::filesystem::path output_dir_;
  const OutputFs& fs_;
  std::unordered_map<std::string, std::vector<std::string>> placed_;  // display name -> levels
  std::unordered_set<std::string> files_;    // paths taken by files, "/" between levels
  std::unordered_set<std::string> folders_;  // paths taken by folders
  // The files whose part files a claimed file is named like (a file "a.txt.zelvan-part" keeps
  // "a.txt" here).
  std::unordered_set<std::string> part_owners_;
};

}  // namespace zelvan
