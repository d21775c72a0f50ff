/*
 * Collects events from several threads into one growing JSON text for the page. Each way in checks
 * the event before taking the mutex, then consults the listener counts under it and appends, holds
 * or drops the event. The append that starts a batch triggers wake_, and take_batch later closes
 * the text and empties the queue.
 */
#include "main/event_queue.h"

#include <nlohmann/json.hpp>

#include "main/event_name.h"

namespace zelvan {

namespace {

// The same checks for every way in: a bad name or payload never reaches the page's batch.
Result<void> check_event(std::string_view event_name, std::string_view payload_json) {
  if (auto name_ok = check_event_name(event_name); !name_ok) return name_ok;
  // A payload that is not exactly one JSON value would spoil the whole batch on the page.
  if (!nlohmann::json::accept(payload_json)) {
    return Error{"event payload is not one JSON value: " + std::string(event_name)};
  }
  return ok();
}

}  // namespace

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(std::string_view event_name, std::string_view payload_json) {
  (void)try_emit(event_name, payload_json);
}

Result<void> EventQueue::try_emit(std::string_view event_name, std::string_view payload_json) {
  if (auto checked = check_event(event_name, payload_json); !checked) return checked;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    const auto listened = listeners_.find(event_name);
    if (listened == listeners_.end() || listened->second <= 0) return ok();
    first = append(event_name, payload_json);
  }
  // Called after the lock is released, so wake_ may itself call take_batch without deadlocking on
  // the mutex.
  if (first) wake_();
  return ok();
}

void EventQueue::emit_when_listened(std::string_view event_name, std::string_view payload_json) {
  if (!check_event(event_name, payload_json)) return;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    const auto listened = listeners_.find(event_name);
    if (listened == listeners_.end() || listened->second <= 0) {
      // Holding happens under the same lock as the listener test. Otherwise add_listener could run
      // in between, and the event would stay held until another handler for its name is added.
      held_[std::string(event_name)].emplace_back(payload_json);
      return;
    }
    first = append(event_name, payload_json);
  }
  if (first) wake_();
}

bool EventQueue::append(std::string_view event_name, std::string_view payload_json) {
  // Only the entry that opens the batch reports true. Events "a" with 1 and "b" with 2 give
  // [["a",1],["b",2] here, and the closing bracket is left to take_batch.
  const bool first = batch_.empty();
  batch_ += first ? "[[\"" : ",[\"";
  batch_ += event_name;  // checked: nothing to escape
  batch_ += "\",";
  batch_ += payload_json;
  batch_ += ']';
  return first;
}

Result<void> EventQueue::add_listener(std::string_view event_name) {
  if (auto name_ok = check_event_name(event_name); !name_ok) return name_ok;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    auto [entry, inserted] = listeners_.try_emplace(std::string(event_name), 0);
    // Handlers are counted, so two listens for one name need two removals before its events are
    // dropped.
    ++entry->second;
    const auto held = held_.find(event_name);
    if (held != held_.end()) {
      // append stands before the || on purpose: the other way round, once first is true the
      // remaining payloads would be skipped and then erased.
      for (const auto& payload : held->second) first = append(event_name, payload) || first;
      held_.erase(held);
    }
  }
  if (first) wake_();
  return ok();
}

void EventQueue::remove_listener(std::string_view event_name) {
  std::lock_guard lock(mutex_);
  const auto entry = listeners_.find(event_name);
  // Removing a name that has no entry does nothing, so a count never goes below zero.
  if (entry != listeners_.end() && --entry->second <= 0) listeners_.erase(entry);
}

std::string EventQueue::take_batch() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves batch_ empty, so the next event counts as first and wakes the owner again.
    batch.swap(batch_);
  }
  if (!batch.empty()) batch += ']';
  return batch;
}

void EventQueue::reset() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
  // A wake-up may still be pending at this point; take_batch then returns empty text unless new
  // events have been queued. held_ is deliberately left alone.
  batch_.clear();
}

}  // namespace zelvan
