#include "extractor/kept_copy_match.h"

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zelvan {
namespace {

// How many bytes at the start of `a` and `b` (n each) agree.
size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t n) {
  if (std::memcmp(a, b, n) == 0) return n;
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

const uint8_t* find(const uint8_t* haystack, size_t size, const uint8_t* needle, size_t needle_size) {
  return static_cast<const uint8_t*>(::memmem(haystack, size, needle, needle_size));
}

}  // namespace

KeptCopyMatch::KeptCopyMatch(FsFd kept, uint64_t kept_size, std::span<uint8_t> window)
    : kept_(std::move(kept)), kept_size_(kept_size), window_(window) {}

bool KeptCopyMatch::have(uint64_t from, size_t need) {
  if (from >= window_at_ && from + need <= window_at_ + window_size_) return true;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(window_.size(), kept_size_ - from));
  size_t got = 0;
  while (got < size) {
    auto n = kept_.fs().pread(kept_.get(), window_.subspan(got, size - got), from + got);
    if (!n || *n == 0) {
      // Nothing referenced yet: the copy is simply written as it comes. Otherwise the copy needs
      // the kept file's bytes, and cannot be finished without them.
      read_error_ = n ? os_error(EIO) : n.error_value();
      window_size_ = 0;
      if (refs_.empty()) {
        read_error_.reset();
        mode_ = Mode::literal;
      }
      return false;
    }
    got += *n;
  }
  window_at_ = from;
  window_size_ = size;
  return from + need <= window_at_ + window_size_;
}

void KeptCopyMatch::add_reference(uint64_t at, uint64_t kept_at, uint64_t size) {
  if (size == 0) return;
  if (!refs_.empty()) {
    Reference& last = refs_.back();
    if (last.at + last.size == at && last.kept_at + last.size == kept_at) {
      last.size += size;
      return;
    }
  }
  refs_.push_back({at, kept_at, size});
}

size_t KeptCopyMatch::match(std::span<const uint8_t> bytes, uint64_t at) {
  size_t used = 0;
  while (used < bytes.size()) {
    if (kept_pos_ >= kept_size_ || refs_.size() >= kMaxReferences) {
      mode_ = Mode::literal;  // past the kept file's end, or as many references as it keeps
      return used;
    }
    if (!have(kept_pos_, 1)) return used;
    const size_t in_window = static_cast<size_t>(window_at_ + window_size_ - kept_pos_);
    const size_t n = std::min(bytes.size() - used, in_window);
    const size_t same = common_prefix(bytes.data() + used, window_.data() + (kept_pos_ - window_at_), n);
    add_reference(at + used, kept_pos_, same);
    used += same;
    kept_pos_ += same;
    if (same < n) {
      mode_ = Mode::searching;
      return used;
    }
  }
  return used;
}

void KeptCopyMatch::start_searching(uint64_t at) {
  pending_.clear();
  pending_at_ = at;
  scanned_ = 0;
  tried_ahead_ = false;
}

bool KeptCopyMatch::emit(uint64_t at, std::span<const uint8_t> bytes, const Sink& literal) {
  if (bytes.empty()) return true;
  literal_bytes_ += bytes.size();
  unmatched_ += bytes.size();
  return literal(at, bytes);
}

bool KeptCopyMatch::give_out(size_t n, const Sink& literal) {
  if (!emit(pending_at_, std::span<const uint8_t>(pending_).first(n), literal)) return false;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  pending_at_ += n;
  scanned_ = scanned_ > n ? scanned_ - n : 0;
  tried_ahead_ = false;
  return true;
}

bool KeptCopyMatch::take(std::span<const uint8_t> bytes, const Sink& literal) {
  if (read_error_) return false;
  while (!bytes.empty()) {
    switch (mode_) {
      case Mode::literal: {
        if (!emit(at_, bytes, literal)) return false;
        at_ += bytes.size();
        return true;
      }
      case Mode::matching: {
        const size_t used = match(bytes, at_);
        if (read_error_) return false;
        at_ += used;
        bytes = bytes.subspan(used);
        if (mode_ == Mode::searching) start_searching(at_);
        break;
      }
      case Mode::searching: {
        const size_t n = std::min(kPendingMax - pending_.size(), bytes.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        at_ += n;
        bytes = bytes.subspan(n);
        if (!resync(literal)) return false;
        break;
      }
    }
  }
  return true;
}

bool KeptCopyMatch::resync(const Sink& literal) {
  while (mode_ == Mode::searching && !pending_.empty()) {
    std::optional<size_t> skip;       // waiting bytes before the place found
    std::optional<uint64_t> kept_at;  // where the rest lies in the kept file
    // The kept copy lost bytes that this one holds: the kept file's next bytes come further on
    // among the waiting ones.
    if (kept_pos_ + kNeedle <= kept_size_ && pending_.size() >= scanned_ + kNeedle) {
      if (!have(kept_pos_, kNeedle)) {
        if (read_error_) return false;
        break;  // turned literal
      }
      const uint8_t* needle = window_.data() + (kept_pos_ - window_at_);
      const uint8_t* found = find(pending_.data() + scanned_, pending_.size() - scanned_, needle, kNeedle);
      if (found != nullptr) {
        skip = static_cast<size_t>(found - pending_.data());
        kept_at = kept_pos_;
      } else {
        scanned_ = pending_.size() - kNeedle + 1;
      }
    }
    // This copy lost bytes: its next bytes come further on in the kept file.
    if (!kept_at && !tried_ahead_ && pending_.size() >= kNeedle && pending_.size() >= kTryAheadAfter) {
      tried_ahead_ = true;
      if (kept_pos_ + kNeedle <= kept_size_) {
        const size_t span =
            static_cast<size_t>(std::min<uint64_t>(kLookAhead + kNeedle, kept_size_ - kept_pos_));
        if (!have(kept_pos_, span)) {
          if (read_error_) return false;
          break;
        }
        const uint8_t* from = window_.data() + (kept_pos_ - window_at_);
        if (const uint8_t* found = find(from, span, pending_.data(), kNeedle)) {
          skip = 0;
          kept_at = kept_pos_ + static_cast<uint64_t>(found - from);
        }
      }
    }
    if (kept_at) {
      if (!give_out(*skip, literal)) return false;
      unmatched_ = 0;
      kept_pos_ = *kept_at;
      mode_ = Mode::matching;
      const size_t used = match(pending_, pending_at_);
      if (read_error_) return false;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
      pending_at_ += used;
      if (mode_ == Mode::matching) {
        pending_.clear();
        return true;
      }
      if (mode_ == Mode::searching) {
        scanned_ = 0;
        tried_ahead_ = false;
      }
      continue;
    }
    if (pending_.size() < kPendingMax) return true;  // waits for more bytes
    // Found nowhere: the oldest waiting bytes are the copy's own, and the place is looked for
    // again from there; a copy that matches nothing for long is another version.
    if (!give_out(std::min(kStep, pending_.size()), literal)) return false;
    if (unmatched_ > kGiveUp) mode_ = Mode::literal;
  }
  // Literal from here on: whatever still waits goes out.
  if (mode_ == Mode::literal && !pending_.empty() && !give_out(pending_.size(), literal)) return false;
  return true;
}

bool KeptCopyMatch::finish(const Sink& literal) {
  if (read_error_) return false;
  // The copy is going to be written whole, so looking for a place is of no more use.
  if (!pending_.empty() && !give_out(pending_.size(), literal)) return false;
  mode_ = Mode::literal;
  return true;
}

bool KeptCopyMatch::fill(const Sink& sink) {
  if (read_error_) return false;
  for (const Reference& ref : refs_) {
    for (uint64_t done = 0; done < ref.size;) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(ref.size - done, window_.size()));
      if (!have(ref.kept_at + done, chunk)) {
        if (!read_error_) read_error_ = os_error(EIO);
        return false;
      }
      if (!sink(ref.at + done, window_.subspan(ref.kept_at + done - window_at_, chunk))) return false;
      done += chunk;
    }
  }
  refs_.clear();
  return true;
}

}  // namespace zelvan
