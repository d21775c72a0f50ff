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
// later of the two clashes as well. So does a file whose own part file is another's later
// version's ("a.txt.2" beside "a.txt", when a file may have more than one version).
//
// The names of the state the engine keeps between runs (kept_state_names.h) are its own too: a
// record named "a.txt.zelvan-state" goes to "a.txt.zelvan-state_".
//
// A name, once placed, keeps its place for the rest of the session, so that the repeats of a
// record go where its first copy went.
//
// On a file system that folds case, paths are compared by their folded form: "README.TXT" after
// "Readme.txt" clashes (it would be the same file there), while "Docs/a" and "docs/b" share one
// folder, as they would anyway. The report's own name at the top of the output folder is taken
// from the start.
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
  // `folds_case`: the output's file system takes names that differ only in case for one.
  // `versions`: how many versions of one file may be assembled side by side (1 when only the
  // single best copy is kept).
  NameClaims(std::filesystem::path output_dir, const OutputFs& fs, bool folds_case = false,
             size_t versions = 1);

  // Where the file of the sanitised `levels` goes; nothing when no free name was found (the
  // record is then read past).
  std::optional<PlacedName> place(const std::vector<std::string>& levels);
  // From now on the file of `display_name` (a name place() gave) goes where `levels` say: its
  // name was refused by the file system and `levels`, placed too, stand in for it.
  void redirect(const std::string& display_name, std::vector<std::string> levels);
  // Lets every claim go, at the end of the session, when no name is placed any more.
  void forget();

 private:
  bool clashes(const std::string& path, bool as_file) const;
  // Whether a file took `path` (compared by its key).
  bool file_taken(const std::string& path) const;
  // The form under which the file system tells paths apart.
  std::string key(const std::string& path) const;

  const std::filesystem::path output_dir_;
  const OutputFs& fs_;
  const bool folds_case_;
  const size_t versions_;
  // The names placed; each at its own levels, except those in moved_, with the levels they were
  // placed at (most names' levels are not kept twice).
  std::unordered_set<std::string> placed_;
  std::unordered_map<std::string, std::vector<std::string>> moved_;
  // Keys of the paths taken by files, "/" between levels. The path that took a key is the key
  // itself, except for those in other_paths_ (case folded; the report's name).
  std::unordered_set<std::string> files_;
  std::unordered_map<std::string, std::string> other_paths_;
  std::unordered_set<std::string> folders_;  // keys of the paths taken by folders
  // The files whose part files a claimed file is named like (a file "a.txt.zelvan-part" keeps
  // "a.txt" here).
  std::unordered_set<std::string> part_owners_;
};

}  // namespace zelvan
