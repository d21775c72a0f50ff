/*
 * Translates each record value into the matching RecordStore call and, when the session ends,
 * gathers the store's files, failures and counters into one ParseOutcome. The state lives in the
 * store; StoreFeed keeps only a reference, so the store must outlive it.
 */
#include "extractor/record_store.h"

#include <type_traits>

namespace zelvan {

RecordAnswer StoreFeed::take(const RecordValue& value, std::vector<ExtractionEvent>& events) {
  RecordAnswer answer;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, RecordBegin>) {
          answer.accepted = store_.start_file(v.name, v.size, v.body_at, events);
          if (answer.accepted) answer.display_name = store_.display_name();
        } else if constexpr (std::is_same_v<V, RecordBody>) {
          store_.write(v.bytes);
        } else if constexpr (std::is_same_v<V, RecordLoss>) {
          store_.jump(*v.next);
        } else if constexpr (std::is_same_v<V, RecordEnded>) {
          store_.finalize(v.end, events);
          store_.clear_record();
        } else if constexpr (std::is_same_v<V, RecordDamaged>) {
          store_.mark_damaged();
        } else {
          // A kind added to RecordValue stops the build here instead of being treated as a dropped
          // record.
          static_assert(std::is_same_v<V, RecordDropped>);
          store_.clear_record();
        }
      },
      value);
  // Read after the store call, so the offset reflects the value just taken.
  answer.body_offset = store_.written();
  return answer;
}

ParseOutcome finish_store(RecordStore& store, const std::function<void()>& before_each_file) {
  ParseOutcome outcome;
  outcome.files = store.finish_files(before_each_file);
  store.take_file_failures(outcome.late_events);
  outcome.folder_files = store.take_folder_files();
  // Copied after take_file_failures, which also counts the failures it hands over.
  outcome.counters = store.counters();
  for (const ExtractedFile& f : outcome.files) outcome.counters.repaired_files += f.repaired ? 1 : 0;
  outcome.pending_error = store.take_pending_error();
  return outcome;
}

}  // namespace zelvan
