/*
 * Funnels three ways of starting a session into the engine's own start_extraction by supplying a
 * sink factory. An emitter is first wrapped as a listener, and the factory holds that listener for
 * the recorder it makes. The engine's result is returned unchanged.
 */
#include "logging/extraction_commands.h"

#include "logging/diagnostic_recorder.h"

namespace zelvan {

namespace {

SessionSinkFactory diagnostic_sink_factory(std::shared_ptr<DiagnosticListener> listener) {
  return [listener = std::move(listener)](const std::filesystem::path& dir) {
    // The listener is copied rather than moved, so the factory can be called again and its
    // recorders share one listener.
    return std::make_unique<DiagnosticRecorder>(dir, listener);
  };
}

}  // namespace

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              std::vector<std::string> source_paths, std::string output_dir,
                              std::shared_ptr<EventEmitter> emitter) {
  return start_extraction(std::move(control), std::move(source_paths), std::move(output_dir),
                          diagnostic_sink_factory(emitting_listener(std::move(emitter))));
}

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              ExtractionRequest request, std::shared_ptr<EventEmitter> emitter) {
  // The type returned by emitting_listener selects the listener overload below, so this does not
  // call itself.
  return start_extraction(std::move(control), std::move(request), emitting_listener(std::move(emitter)));
}

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              ExtractionRequest request, std::shared_ptr<DiagnosticListener> listener) {
  return start_extraction(std::move(control), std::move(request),
                          diagnostic_sink_factory(std::move(listener)));
}

}  // namespace zelvan
