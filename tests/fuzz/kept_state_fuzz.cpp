// Fuzz target: the reader of the state kept in an output folder between runs (a file's state
// and the folder's ledger), which reads files that anyone who can write to the folder (a stick)
// may have planted or edited.
//
// Whatever the bytes: unsealing never crashes and, under a key the input was not sealed with,
// refuses it; a payload that decodes holds together (stretches in order, inside the file, never
// empty; ledger entries by name, missing bytes within the size) and encodes back to the very
// same bytes, so that no two readings of one state differ. Sealing the input as a payload and
// unsealing it gives it back.
//
// The input is tried as a sealed state under the fuzz key (seeds are sealed with it), and as a
// bare payload of either kind.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "extractor/folder_ledger.h"
#include "extractor/kept_state.h"
#include "fuzz_check.h"

namespace zelvan {
namespace {

StateKey fuzz_key(uint8_t fill) {
  StateKey key{};
  key.fill(fill);
  return key;
}

void check_file_state(std::string_view payload) {
  const auto decoded = decode_file_state(payload);
  if (!decoded) return;
  FUZZ_REQUIRE(encode_file_state(*decoded) == payload, fuzz::escaped(payload));
  FUZZ_REQUIRE(decoded->versions.size() <= kMaxKeptVersions, "");
  for (const KeptVersion& v : decoded->versions) {
    uint64_t at = 0;
    for (const KeptStretch& s : v.stretches) {
      FUZZ_REQUIRE(at <= s.start && s.start < s.end && s.end <= v.size, fuzz::escaped(payload));
      at = s.end;
    }
    FUZZ_REQUIRE(!v.part_name.empty() && v.part_name.find('/') == std::string::npos, v.part_name);
    for (const KeptWaiting& w : v.waiting)
      FUZZ_REQUIRE(w.estimate <= v.size && w.size <= v.size - w.estimate, "");
  }
}

void check_ledger(std::string_view payload) {
  const auto decoded = decode_folder_ledger(payload);
  if (!decoded) return;
  FUZZ_REQUIRE(encode_folder_ledger(*decoded) == payload, fuzz::escaped(payload));
  for (size_t k = 0; k < decoded->files.size(); ++k) {
    const FolderFile& f = decoded->files[k];
    FUZZ_REQUIRE(k == 0 || decoded->files[k - 1].name < f.name, f.name);
    FUZZ_REQUIRE(f.missing_bytes <= f.declared_size, f.name);
    FUZZ_REQUIRE(f.first_missing_ranges.size() <= kListedMissingRanges, f.name);
  }
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const StateKind kind : {StateKind::file, StateKind::folder}) {
    const auto opened = unseal_state(kind, input, fuzz_key(0x5a));
    if (const auto* payload = std::get_if<std::string>(&opened)) {
      kind == StateKind::file ? check_file_state(*payload) : check_ledger(*payload);
    }
    FUZZ_REQUIRE(std::holds_alternative<StateRefusal>(unseal_state(kind, input, fuzz_key(0xa5))),
                 "a state sealed with another key was trusted");
    const std::string sealed = seal_state(kind, input, fuzz_key(0x5a));
    const auto back = unseal_state(kind, sealed, fuzz_key(0x5a));
    FUZZ_REQUIRE(std::holds_alternative<std::string>(back) && std::get<std::string>(back) == input, "");
  }
  check_file_state(input);
  check_ledger(input);
  return 0;
}
