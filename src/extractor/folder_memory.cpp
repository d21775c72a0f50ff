#include "extractor/folder_memory.h"

#include <fcntl.h>

#include <algorithm>
#include <variant>

#include "common/unique_fd.h"
#include "common/utf8_text.h"
#include "extractor/kept_state_names.h"
#include "extractor/output_folder.h"

namespace zelvan {
namespace {

UniqueFd open_output_folder(const std::filesystem::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::string> levels_of(const std::string& name) {
  std::vector<std::string> levels;
  size_t from = 0;
  while (true) {
    const size_t slash = name.find('/', from);
    levels.push_back(name.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return levels;
}

// The size of the file `name` (display name) in the output folder, if it is a regular file.
std::optional<uint64_t> size_on_disk(const std::filesystem::path& output_dir, const std::string& name) {
  const std::vector<std::string> levels = levels_of(name);
  auto folder = open_folder(real_output_fs(), output_dir, {levels.data(), levels.size() - 1}, false);
  if (!folder) return std::nullopt;
  return regular_file_size(real_output_fs(), folder->get(), levels.back());
}

}  // namespace

FolderMemory::FolderMemory(const ExtractionRequest& request,
                           const std::vector<std::filesystem::path>& sources)
    : output_dir_(request.output_dir), key_(request.state_key) {
  if (!key_) {
    to_read_ = sources;
    return;
  }
  if (UniqueFd folder = open_output_folder(output_dir_)) {
    const std::string name(kFolderLedgerName);
    auto bytes = read_state_file(folder.get(), name);
    std::optional<StateRefusal> refused;
    if (!bytes) {
      refused = StateRefusal::corrupt;  // not a regular file, or too large
    } else if (*bytes) {
      auto payload = unseal_state(StateKind::folder, **bytes, *key_);
      if (const auto* why = std::get_if<StateRefusal>(&payload)) {
        refused = *why;
      } else if (auto decoded = decode_folder_ledger(std::get<std::string>(payload))) {
        ledger_ = std::move(*decoded);
      } else {
        refused = StateRefusal::corrupt;
      }
    }
    if (refused) {
      set_state_aside(folder.get(), name);
      events_.emplace_back(event::StateRefused{name, std::string(refusal_text(*refused))});
    }
  }
  for (const std::filesystem::path& source : sources) {
    auto print = recording_print(source);
    if (print && !request.read_again && ledger_.has_read(*print)) {
      ++skipped_;
      events_.emplace_back(event::SourceSkipped{path_text(source), print->size});
      continue;
    }
    to_read_.push_back(source);
    // A recording that cannot be printed is read; the reader then tells what is wrong with it.
    if (print) prints_.push_back(*print);
  }
}

std::optional<EarlierRuns> FolderMemory::earlier() const {
  if (!key_) return std::nullopt;
  return EarlierRuns{*key_, ledger_.files};
}

std::vector<FolderFile> FolderMemory::settle(std::vector<FolderFile> now, bool read_all) {
  if (!key_) return {};
  // Files of earlier runs that this run did not touch stay listed while they are on disk as they
  // were left; one deleted or changed since is the user's business, no longer the broadcast's.
  sort_by_name_last_wins(now);
  const auto by_name = [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; };
  std::vector<FolderFile> earlier;
  for (FolderFile& f : ledger_.files) {
    if (std::binary_search(now.begin(), now.end(), f, by_name)) continue;  // touched by this run
    if (size_on_disk(output_dir_, f.name) == f.size) earlier.push_back(std::move(f));
  }
  std::vector<FolderFile>().swap(ledger_.files);
  ledger_.files = merge_folder_files(std::move(earlier), std::move(now));
  if (read_all) {
    for (const RecordingPrint& p : prints_) {
      if (!ledger_.has_read(p)) ledger_.recordings.push_back(p);
    }
    if (ledger_.recordings.size() > kMaxLedgerRecordings) {
      ledger_.recordings.erase(ledger_.recordings.begin(),
                               ledger_.recordings.end() - static_cast<ptrdiff_t>(kMaxLedgerRecordings));
    }
  }
  if (UniqueFd folder = open_output_folder(output_dir_)) {
    // Best effort: a ledger that cannot be written only means the next run reads everything.
    (void)write_state_file(folder.get(), std::string(kFolderLedgerName),
                           seal_state(StateKind::folder, encode_folder_ledger(ledger_), *key_));
  }
  // Settled once, at the end of the run: the list is handed over, not copied.
  return std::move(ledger_.files);
}

}  // namespace zelvan
