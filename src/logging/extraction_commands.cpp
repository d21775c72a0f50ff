#include "logging/extraction_commands.h"

#include "logging/diagnostic_recorder.h"
#include "logging/state_key.h"

namespace zelvan {

SessionSinkFactory diagnostic_recording(std::shared_ptr<DiagnosticListener> listener) {
  return [listener = std::move(listener)](const std::filesystem::path& dir) {
    return std::make_unique<DiagnosticRecorder>(dir, listener);
  };
}

ExtractionRequest with_state_key(ExtractionRequest request) {
  if (!request.state_key) {
    if (auto key = load_or_make_state_key(state_key_path())) request.state_key = *key;
  }
  return request;
}

}  // namespace zelvan
