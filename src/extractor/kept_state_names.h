// The names of the files the engine keeps in an output folder beside the broadcast's files:
// the state of each file still being assembled ("<name>.zelvan-state", as a download manager
// keeps a control file beside a partial download, and "<name>.zelvan-state-wait", the bytes of
// its runs still waiting to be placed), the folder's ledger (which recordings were
// read to their end, which files the folder holds), a state being written ("...-new") and a
// state that was refused and set aside ("...-refused"). None of them is a file of the
// broadcast: whatever lists the folder's files for people (the phone share) leaves them out by
// is_kept_state_name.
//
// Header only, so that a lister needs no link to the engine.
#pragma once

#include <string_view>

namespace zelvan {

inline constexpr std::string_view kKeptStateSuffix = ".zelvan-state";
inline constexpr std::string_view kKeptStateNewSuffix = ".zelvan-state-new";
inline constexpr std::string_view kKeptStateRefusedSuffix = ".zelvan-state-refused";
// The bytes of a file's runs still waiting to be placed, beside its state.
inline constexpr std::string_view kKeptWaitingSuffix = ".zelvan-state-wait";
// The folder's ledger, at the top of the output folder.
inline constexpr std::string_view kFolderLedgerName = "zelvan-folder.zelvan-state";

// True for every name above: a kept state, the ledger, one being written, one set aside.
constexpr bool is_kept_state_name(std::string_view name) {
  return name.ends_with(kKeptStateSuffix) || name.ends_with(kKeptStateNewSuffix) ||
         name.ends_with(kKeptStateRefusedSuffix) || name.ends_with(kKeptWaitingSuffix) ||
         name.ends_with(".zelvan-state-wait-new");
}

}  // namespace zelvan
