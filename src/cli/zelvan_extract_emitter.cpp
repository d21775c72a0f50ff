/*
 * Handles the session's events on the worker thread: prints them or redraws the progress line, and
 * gathers what the summary needs in outcome_ under the mutex. The final event stores a shortened
 * result, sets done_ and wakes the main thread, which takes a copy of the outcome.
 */
#include "zelvan_extract_emitter.h"

#include <cerrno>

#include "zelvan_extract_text.h"

namespace zelvan::cli {

ExtractEmitter::ExtractEmitter(bool print_events, std::FILE* events_out, std::FILE* progress_out,
                               std::function<void()> on_output_error)
    : print_events_(print_events),
      events_out_(events_out),
      progress_out_(progress_out),
      on_output_error_(std::move(on_output_error)) {}

// The path reaches the summary only if this call comes before wait_for_final_event takes its copy.
void ExtractEmitter::on_report_ready(const DiagnosticReportReady& ready) {
  std::lock_guard lock(mutex_);
  outcome_.report_path = ready.report_path;
}

void ExtractEmitter::on_extraction_event(const ExtractionEvent& event, std::string_view log_line) {
  // After a failed write only the printing stops; events are still handled below, so the final one
  // can release the waiting thread.
  if (print_events_ && !events_broken_) print_line(log_line);
  if (!print_events_ && progress_out_) {
    if (const auto* started = std::get_if<event::FileStarted>(&event)) {
      current_file_ = started->name;
    } else if (const auto* progress = std::get_if<event::Progress>(&event)) {
      draw_progress(*progress);
    }
  }

  if (const auto* changed = std::get_if<event::SourceChanged>(&event)) {
    std::lock_guard lock(mutex_);
    outcome_.notes.changed_sources.push_back(*changed);
  } else if (const auto* unreadable = std::get_if<event::SourceUnreadable>(&event)) {
    std::lock_guard lock(mutex_);
    outcome_.notes.unreadable_sources.push_back(*unreadable);
  } else if (const auto* moved = std::get_if<event::PidChanged>(&event)) {
    std::lock_guard lock(mutex_);
    outcome_.notes.pid_changes.push_back(*moved);
  }

  const auto* finished = std::get_if<event::Finished>(&event);
  const auto* failed = std::get_if<event::Failed>(&event);
  if (!finished && !failed) return;
  // Comes before done_ is set, because the main thread may print the summary as soon as it wakes.
  clear_progress();
  {
    std::lock_guard lock(mutex_);
    if (finished) {
      // The summary names only the first incomplete files: the rest of the list is counted, not
      // copied.
      event::Finished kept;
      // Copied field by field to leave the long lists behind; a new field that the summary needs
      // must be added here.
      kept.total_bytes_read = finished->total_bytes_read;
      kept.elapsed_ms = finished->elapsed_ms;
      kept.counters = finished->counters;
      kept.end_state = finished->end_state;
      kept.stop_message = finished->stop_message;
      kept.stop_failure = finished->stop_failure;
      // Of the folder's list, only the incomplete files, which the summary names, and counts.
      uint64_t newer = 0;
      for (const FolderFile& file : finished->folder_files) {
        if (file.state == OnDisk::incomplete) kept.folder_files.push_back(file);
        newer += file.state == OnDisk::complete_newer_under_way ? 1 : 0;
      }
      outcome_.notes.folder_file_count = finished->folder_files.size();
      outcome_.notes.folder_newer_count = newer;
      uint64_t incomplete = 0;
      for (const ExtractedFile& file : finished->files) {
        if (!file.truncated) continue;
        // The count goes on past the limit: with a limit of 10, 12 truncated files leave 10
        // entries here and an incomplete_count of 12.
        if (++incomplete <= kNamedIncompleteFiles) kept.files.push_back(file);
      }
      outcome_.notes.file_count = finished->files.size();
      outcome_.notes.incomplete_count = incomplete;
      outcome_.finished = std::move(kept);
    } else {
      outcome_.failure = failed->message;
    }
    // Set under the same lock as the outcome, so a waiter that sees it also sees the complete
    // result.
    done_ = true;
  }
  final_seen_.notify_all();
}

void ExtractEmitter::print_line(std::string_view log_line) {
  // Cleared so that an old errno isn't taken for this failure's. If the failed call sets none, EIO
  // stands in, since 0 means no error in the outcome.
  errno = 0;
  const bool written = std::fwrite(log_line.data(), 1, log_line.size(), events_out_) == log_line.size() &&
                       std::fputc('\n', events_out_) != EOF && std::fflush(events_out_) == 0;
  if (written) return;
  events_broken_ = true;
  {
    std::lock_guard lock(mutex_);
    outcome_.events_write_error = errno != 0 ? errno : EIO;
  }
  // Called with the mutex released; events_broken_ limits it to one call.
  if (on_output_error_) on_output_error_();
}

void ExtractEmitter::draw_progress(const event::Progress& progress) {
  // "\r" back to the line start, "\033[K" clears what a longer earlier line left.
  std::fprintf(progress_out_, "\r%s\033[K", format_progress_line(progress, current_file_).c_str());
  std::fflush(progress_out_);
  progress_shown_ = true;
}

void ExtractEmitter::clear_progress() {
  // Also covers a null progress_out_, as the flag is set only once a line has been drawn.
  if (!progress_shown_) return;
  std::fputs("\r\033[K", progress_out_);
  std::fflush(progress_out_);
  progress_shown_ = false;
}

FinalOutcome ExtractEmitter::wait_for_final_event() {
  std::unique_lock lock(mutex_);
  // The predicate covers a final event that came before the wait, and spurious wake-ups.
  final_seen_.wait(lock, [&] { return done_; });
  return outcome_;
}

}  // namespace zelvan::cli
