// start_extraction as the window and the command-line tool call it: every session's events go
// through a DiagnosticRecorder (session log, report) to `emitter`, as "extraction-event" and
// "diagnostic-report-ready", or to a DiagnosticListener, typed.
//
//   auto control = std::make_shared<ExtractionControl>();
//   auto started = start_extraction(control, {"/media/rec_1.ts"}, "/home/me/out", emitter);
//
// The engine library does not know about diagnostics; these overloads hand it a sink factory
// that makes the recorder. The threading contract is that of extractor/extraction_control.h;
// `emitter` and `listener` are called on the worker thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/event_emitter.h"
#include "common/result.h"
#include "extractor/extraction_control.h"
#include "logging/diagnostic_listener.h"

namespace zelvan {

[[nodiscard]] Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                                            std::vector<std::string> source_paths,
                                            std::string output_dir,
                                            std::shared_ptr<EventEmitter> emitter);

// The same with the session's options given in full.
[[nodiscard]] Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                                            ExtractionRequest request,
                                            std::shared_ptr<EventEmitter> emitter);

// The same with the events handed over typed.
[[nodiscard]] Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                                            ExtractionRequest request,
                                            std::shared_ptr<DiagnosticListener> listener);

}  // namespace zelvan
