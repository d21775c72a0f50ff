#include "extractor/record_parser.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8_text.h"
#include "extractor/assembling_store.h"
#include "extractor/name_decoding.h"

namespace zelvan {
namespace {

constexpr uint8_t kMagicFirstByte = kRecordMagic[0];

// The magic's first byte occurs nowhere else in it, so after a mismatch the only prefix of the
// magic that can still end the window is that byte itself. Matching a count therefore finds
// exactly the magics that a sliding six-byte window would.
static_assert(std::count(kRecordMagic.begin(), kRecordMagic.end(), kMagicFirstByte) == 1);

// The first byte at or after `from` and before `end` that may begin a magic, or `end`. Runs are
// a packet's payload at most, where the call into memchr costs as much as the scan itself.
inline size_t find_magic_start(const uint8_t* data, size_t from, size_t end) {
#if defined(__SSE2__)
  const size_t first = from;
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(kMagicFirstByte));
  for (; from + 16 <= end; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (from < end && end - first >= 16) {
    // The last 16 bytes of the range, minus those already scanned.
    const size_t base = end - 16;
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    mask &= ~0u << (from - base);
    return mask != 0 ? base + static_cast<size_t>(__builtin_ctz(mask)) : end;
  }
#endif
  for (; from < end; ++from) {
    if (data[from] == kMagicFirstByte) return from;
  }
  return end;
}

// Whether `bytes` hold a CA that may begin a magic: one followed by FE, or one as the last byte
// (its successor is not known yet). This is content_run's question when the whole run is asked
// for, answered without stopping at the many CAs that file content holds.
inline bool may_hold_magic_start(std::span<const uint8_t> bytes) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  if (size == 0) return false;
  if (data[size - 1] == kMagicFirstByte) return true;
  size_t i = 0;
#if defined(__SSE2__)
  if (size >= 17) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(kRecordMagic[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(kRecordMagic[1]));
    // The pairs that start at `at` to at + 15.
    const auto pairs_at = [&](size_t at) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
      return _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second));
    };
    for (; i + 33 <= size; i += 32) {
      if (_mm_movemask_epi8(_mm_or_si128(pairs_at(i), pairs_at(i + 16))) != 0) return true;
    }
    // The last pairs, overlapping those already looked at.
    for (; i + 17 <= size; i += 16) {
      if (_mm_movemask_epi8(pairs_at(i)) != 0) return true;
    }
    return i + 1 < size && _mm_movemask_epi8(pairs_at(size - 17)) != 0;
  }
#endif
  for (; i + 1 < size; ++i) {
    if (data[i] == kRecordMagic[0] && data[i + 1] == kRecordMagic[1]) return true;
  }
  return false;
}

size_t copy_into(uint8_t* target, size_t& count, size_t capacity, std::span<const uint8_t> bytes) {
  if (count >= capacity) return 0;
  const size_t take = std::min(capacity - count, bytes.size());
  std::memcpy(target + count, bytes.data(), take);
  count += take;
  return take;
}

}  // namespace

RecordParser::RecordParser(std::filesystem::path output_dir, CopyRule rule, const OutputFs& fs)
    : rule_(rule) {
  if (rule == CopyRule::assemble) {
    store_ = std::make_unique<AssemblingStore>(std::move(output_dir), fs);
  } else {
    store_ = std::make_unique<OutputStore>(std::move(output_dir), fs);
  }
}

RecordParser::~RecordParser() = default;

void RecordParser::feed(const DataPiece& piece, std::vector<ExtractionEvent>& events) {
  if (next_at_ && piece.at != *next_at_) on_loss(piece, events);
  next_at_ = StreamPosition{piece.at.epoch, piece.at.offset + piece.bytes.size()};
  feed_at(piece.bytes, piece.at, events);
}

void RecordParser::feed(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events) {
  const StreamPosition at = next_at_.value_or(StreamPosition{});
  next_at_ = StreamPosition{at.epoch, at.offset + bytes.size()};
  feed_at(bytes, at, events);
}

void RecordParser::on_loss(const DataPiece& next, std::vector<ExtractionEvent>& events) {
  if (rule_ == CopyRule::single_copy) {
    if (next.after_break) mark_damaged();
    return;
  }
  switch (state_) {
    case State::searching:
      magic_matched_ = 0;  // a magic cannot span a loss
      break;
    case State::header:
    case State::filename:
      reset();  // the record's sizes or name lost bytes
      break;
    case State::body:
      write_held_prefix();
      store_->jump(next);
      if (store_->written() >= declared_) finalize_file(RecordEnd::cut_by_loss, events);
      break;
    case State::resync_check:
      // A magic in the body whose header was lost: whether a record began there is unknown, so
      // the copy ends at the magic.
      finalize_file(RecordEnd::cut_by_loss, events);
      break;
  }
}

void RecordParser::feed_at(std::span<const uint8_t> bytes, std::optional<StreamPosition> at,
                           std::vector<ExtractionEvent>& events) {
  // Most runs lie inside a body, nothing is held back, they end before the body does and hold no
  // CA that could begin a magic: the Body step would hand them to the store whole, so they go
  // there directly.
  if (state_ == State::body && held_ == 0 && !bytes.empty() && store_->written() + bytes.size() < declared_ &&
      !may_hold_magic_start(bytes)) {
    store_->write(bytes);
    return;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    const std::span<const uint8_t> rest = bytes.subspan(pos);
    cursor_.reset();
    if (at) cursor_ = StreamPosition{at->epoch, at->offset + pos};
    switch (state_) {
      case State::searching:
        pos += step_searching(rest);
        break;
      case State::header:
        pos += step_header(rest, events);
        break;
      case State::filename:
        pos += step_filename(rest, events);
        break;
      case State::body:
        pos += step_body(rest, events);
        break;
      case State::resync_check:
        pos += step_resync_check(rest, events);
        break;
    }
  }
}

size_t RecordParser::step_searching(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (magic_matched_ == 0) {
      const void* found = std::memchr(bytes.data() + i, kMagicFirstByte, bytes.size() - i);
      if (found == nullptr) return bytes.size();
      i = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes.data()) + 1;
      magic_matched_ = 1;
      continue;
    }
    const uint8_t byte = bytes[i++];
    if (byte == kRecordMagic[magic_matched_]) {
      if (++magic_matched_ == kMagicSize) {
        ++counters_.magics_found;
        magic_matched_ = 0;
        second_magic_count_ = 0;
        second_magic_checked_ = false;
        header_count_ = 0;
        state_ = State::header;
        return i;
      }
    } else {
      magic_matched_ = byte == kMagicFirstByte ? 1 : 0;
    }
  }
  return i;
}

size_t RecordParser::step_header(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events) {
  size_t used = 0;
  if (!second_magic_checked_) {
    used += copy_into(second_magic_.data(), second_magic_count_, kMagicSize, bytes);
    if (second_magic_count_ < kMagicSize) return used;
    second_magic_checked_ = true;
    if (is_magic(second_magic_)) {
      header_count_ = 0;
    } else {
      std::memcpy(header_.data(), second_magic_.data(), kMagicSize);
      header_count_ = kMagicSize;
    }
  }
  used += copy_into(header_.data(), header_count_, kHeaderSize, bytes.subspan(used));
  if (header_count_ < kHeaderSize) return used;

  const RecordHeader header = read_record_header(header_);
  if (auto reason = header_rejection(header)) {
    ++counters_.rejected_headers;
    events.emplace_back(event::HeaderRejected{header.name_len, header.payload_size, std::move(*reason)});
    reset();
    return used;
  }
  begin_name(header);
  return used;
}

void RecordParser::begin_name(const RecordHeader& header) {
  name_len_ = static_cast<size_t>(header.name_len);
  name_count_ = 0;
  declared_ = header.payload_size;
  state_ = State::filename;
}

size_t RecordParser::step_filename(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events) {
  const size_t used = copy_into(name_.data(), name_count_, name_len_, bytes);
  if (name_count_ < name_len_) return used;

  const std::span<const uint8_t> name(name_.data(), name_len_);
  if (const std::optional<size_t> cut = damaged_name_cut(name)) {
    ++counters_.damaged_names;
    events.emplace_back(
        event::DamagedName{name_len_, lossy_utf8({reinterpret_cast<const char*>(name.data()), *cut})});
    // The tail starts the next record; it is copied out because re-parsing it reuses name_.
    std::array<uint8_t, kMaxNameLen> tail;
    const size_t tail_size = name_len_ - *cut;
    std::memcpy(tail.data(), name.data() + *cut, tail_size);
    reset();
    feed_at({tail.data(), tail_size}, std::nullopt, events);
    return used;
  }

  const std::string decoded = decode_record_name(name);
  std::optional<StreamPosition> body_at;
  if (cursor_) body_at = StreamPosition{cursor_->epoch, cursor_->offset + used};
  if (!store_->start_file(decoded, declared_, body_at, events)) {
    reset();
    return used;
  }
  held_ = 0;
  if (declared_ == 0) {
    finalize_file(RecordEnd::complete, events);
  } else {
    state_ = State::body;
  }
  return used;
}

size_t RecordParser::step_body(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events) {
  if (store_->written() + held_ >= declared_) {
    write_held_prefix();
    finalize_file(RecordEnd::complete, events);
    return 0;
  }
  if (held_ == 0) {
    const uint64_t remaining = declared_ - store_->written();
    const size_t end = static_cast<size_t>(std::min<uint64_t>(bytes.size(), remaining));
    const size_t run = content_run(bytes, end);
    if (run == 0) {
      held_ = 1;
      return 1;
    }
    store_->write(bytes.first(run));
    if (store_->written() >= declared_) finalize_file(RecordEnd::complete, events);
    return run;
  }
  if (bytes[0] == kRecordMagic[held_]) {
    if (++held_ == kMagicSize) {
      suspect_offset_ = store_->written();
      check_count_ = 0;
      state_ = State::resync_check;
    }
    return 1;
  }
  // The held bytes were content; the byte that broke the match is looked at again (it may
  // itself begin a magic).
  write_held_prefix();
  if (store_->written() >= declared_) finalize_file(RecordEnd::complete, events);
  return 0;
}

// The bytes from the start of `bytes` up to `end` (the body's end or the run's) that are file
// content for certain: up to the first CA that may begin a magic. A CA whose next byte is in
// this run and is not FE, or that is the body's last byte with a byte after it in this run, is
// settled here exactly as holding it back and writing it at the next byte would settle it, so
// that long bodies of arbitrary bytes go to the store in whole runs.
size_t RecordParser::content_run(std::span<const uint8_t> bytes, size_t end) {
  size_t scan = 0;
  while (scan < end) {
    const size_t p = find_magic_start(bytes.data(), scan, end);
    if (p == end) return end;
    const bool next_in_run = p + 1 < bytes.size();
    if (!next_in_run || (p + 1 < end && bytes[p + 1] == kRecordMagic[1])) return p;
    scan = p + 1;
  }
  return end;
}

size_t RecordParser::step_resync_check(std::span<const uint8_t> bytes, std::vector<ExtractionEvent>& events) {
  size_t used = copy_into(check_.data(), check_count_, kMagicSize, bytes);
  if (check_count_ < kMagicSize) return used;
  const bool second_magic = is_magic(std::span<const uint8_t>(check_.data(), kMagicSize));
  const size_t wanted = second_magic ? kMagicSize + kHeaderSize : kHeaderSize;
  used += copy_into(check_.data(), check_count_, wanted, bytes.subspan(used));
  if (check_count_ < wanted) return used;

  const RecordHeader header = read_record_header(
      std::span<const uint8_t, kHeaderSize>(check_.data() + (second_magic ? kMagicSize : 0), kHeaderSize));
  if (!header_rejection(header)) {
    // A new record began before the current file was complete.
    held_ = 0;
    ++counters_.resync_count;
    events.emplace_back(event::Resynced{store_->display_name(), store_->written(), declared_});
    finalize_file(RecordEnd::cut_by_record, events);
    ++counters_.magics_found;
    begin_name(header);
    return used;
  }

  // The magic was part of the file.
  ++counters_.false_positive_magics;
  events.emplace_back(event::FalsePositiveMagic{store_->display_name(), suspect_offset_});
  held_ = 0;
  state_ = State::body;
  std::array<uint8_t, kMagicSize + kHeaderSize> taken;
  const size_t taken_size = check_count_;
  std::memcpy(taken.data(), check_.data(), taken_size);
  check_count_ = 0;

  const uint64_t room = declared_ - store_->written();
  const size_t as_content = static_cast<size_t>(std::min<uint64_t>(room, kMagicSize));
  store_->write({kRecordMagic.data(), as_content});
  if (store_->written() >= declared_) finalize_file(RecordEnd::complete, events);
  if (as_content < kMagicSize) {
    feed_at({kRecordMagic.data() + as_content, kMagicSize - as_content}, std::nullopt, events);
  }
  feed_at({taken.data(), taken_size}, std::nullopt, events);
  return used;
}

void RecordParser::write_held_prefix() {
  if (held_ == 0) return;
  store_->write({kRecordMagic.data(), held_});
  held_ = 0;
}

void RecordParser::finalize_file(RecordEnd end, std::vector<ExtractionEvent>& events) {
  store_->finalize(end, events);
  reset();
}

void RecordParser::reset() {
  state_ = State::searching;
  magic_matched_ = 0;
  second_magic_count_ = 0;
  second_magic_checked_ = false;
  header_count_ = 0;
  name_len_ = 0;
  name_count_ = 0;
  declared_ = 0;
  held_ = 0;
  suspect_offset_ = 0;
  check_count_ = 0;
  store_->clear_record();
}

ParseOutcome RecordParser::finish(const std::function<void()>& before_each_file) {
  // The last file's events are not reported: it shows up in the final list only.
  std::vector<ExtractionEvent> dropped;
  if (state_ == State::body) {
    write_held_prefix();
    finalize_file(RecordEnd::end_of_data, dropped);
  } else if (state_ == State::resync_check) {
    held_ = 0;
    check_count_ = 0;
    finalize_file(RecordEnd::end_of_data, dropped);
  }

  ParseOutcome outcome;
  switch (state_) {
    case State::header:
      outcome.end_state = second_magic_checked_ ? "mid-header" : "mid-magic2";
      break;
    case State::filename:
      outcome.end_state = "mid-filename";
      break;
    default:
      outcome.end_state = "clean";
      break;
  }
  outcome.files = store_->finish_files(before_each_file);
  store_->take_file_failures(outcome.late_events);
  outcome.folder_files = store_->take_folder_files();
  outcome.counters = counters_ + store_->counters();
  for (const ExtractedFile& f : outcome.files) outcome.counters.repaired_files += f.repaired ? 1 : 0;
  outcome.pending_error = store_->take_pending_error();
  return outcome;
}

}  // namespace zelvan
