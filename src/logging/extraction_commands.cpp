#include "logging/extraction_commands.h"

#include "logging/diagnostic_recorder.h"

namespace zelvan {

Result<void> start_extraction(std::shared_ptr<ExtractionControl> control,
                              std::vector<std::string> source_paths, std::string output_dir,
                              std::shared_ptr<EventEmitter> emitter) {
  SessionSinkFactory make_recorder = [emitter](const std::filesystem::path& dir) {
    return std::make_unique<DiagnosticRecorder>(dir, emitter);
  };
  return start_extraction(std::move(control), std::move(source_paths), std::move(output_dir),
                          std::move(make_recorder));
}

}  // namespace zelvan
