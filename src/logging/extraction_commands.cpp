#include "logging/extraction_commands.h"

#include "logging/diagnostic_recorder.h"
#include "logging/state_key.h"

namespace zelvan {

namespace {

SessionSinkFactory diagnostic_sink_factory(std::shared_ptr<DiagnosticListener> listener) {
  return [listener = std::move(listener)](const std::filesystem::path& dir) {
    return std::make_unique<DiagnosticRecorder>(dir, listener);
  };
}

// A run goes on from what earlier runs into its folder kept when the user's state key can be had;
// without one it keeps and trusts nothing.
ExtractionRequest with_state_key(ExtractionRequest request) {
  if (!request.state_key) {
    if (auto key = load_or_make_state_key(state_key_path())) request.state_key = *key;
  }
  return request;
}

}  // namespace

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              std::vector<std::string> source_paths, std::string output_dir,
                              std::shared_ptr<EventEmitter> emitter) {
  ExtractionRequest request;
  request.sources.assign(source_paths.begin(), source_paths.end());
  request.output_dir = std::move(output_dir);
  return start_extraction(std::move(control), std::move(request), std::move(emitter));
}

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              ExtractionRequest request, std::shared_ptr<EventEmitter> emitter) {
  return start_extraction(std::move(control), std::move(request), emitting_listener(std::move(emitter)));
}

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              ExtractionRequest request, std::shared_ptr<DiagnosticListener> listener) {
  return start_extraction(std::move(control), with_state_key(std::move(request)),
                          diagnostic_sink_factory(std::move(listener)));
}

}  // namespace zelvan
