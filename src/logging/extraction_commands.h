// How the window and the command-line tool start a session: every session's events go through a
// DiagnosticRecorder (session log, report) to a DiagnosticListener, typed, or through
// emitting_listener to an EventEmitter as "extraction-event" and "diagnostic-report-ready".
//
//   auto control = std::make_shared<ExtractionControl>();
//   ExtractionRequest request{.sources = {"/media/rec_1.ts"}, .output_dir = "/home/me/out"};
//   auto started = start_extraction(control, with_state_key(std::move(request)),
//                                   diagnostic_recording(emitting_listener(emitter)));
//
// The engine library does not know about diagnostics; diagnostic_recording hands it the sink
// factory that makes the recorder. The threading contract is that of extractor/extraction_control.h;
// the listener is called on the worker thread.
#pragma once

#include <memory>

#include "extractor/extraction_control.h"
#include "logging/diagnostic_listener.h"

namespace zelvan {

// Each session's sink: a DiagnosticRecorder in the session's output folder, reporting to `listener`.
[[nodiscard]] SessionSinkFactory diagnostic_recording(std::shared_ptr<DiagnosticListener> listener);

// The request with the user's state key (state_key.h) when it has none: a run goes on from what
// earlier runs into its folder kept when the key can be had; without one it keeps and trusts
// nothing.
[[nodiscard]] ExtractionRequest with_state_key(ExtractionRequest request);

}  // namespace zelvan
