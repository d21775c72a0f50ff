#include "logging/extraction_commands.h"

#include "logging/diagnostic_recorder.h"

namespace zelvan {

SessionSinkFactory diagnostic_recording(std::shared_ptr<DiagnosticListener> listener) {
  return [listener = std::move(listener)](const std::filesystem::path& dir) {
    return std::make_unique<DiagnosticRecorder>(dir, listener);
  };
}

}  // namespace zelvan
