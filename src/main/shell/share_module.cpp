#include "main/shell/share_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "common/failure_codes.h"

namespace zelvan {

namespace {

constexpr const char* kModuleName = "zelvan-share.so";
constexpr const char* kEntryPoint = "zelvan_share_commands_new";

std::string program_directory() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

class ModuleShareCommands final : public ShareCommands {
 public:
  void run(std::string_view name, const nlohmann::json& args, const Reply& reply) override {
    std::call_once(loaded_, [this] { load(); });
    if (commands_ == nullptr) {
      const std::string_view code =
          name == "generate_qr" ? failure_code::kQrImage : failure_code::kShareServer;
      return reply(coded(Error{"the Wi-Fi share could not be loaded: " + load_error_}, code));
    }
    commands_->run(name, args, reply);
  }

 private:
  void load() {
    std::string tried;
    const std::string program = program_directory();
    if (program.empty()) {
      load_error_ = "the program's own folder is unknown";
      return;
    }
    for (const std::string& directory : {program, program + "/" + ZELVAN_SHARE_MODULE_DIR}) {
      const std::string path = directory + "/" + kModuleName;
      std::error_code missing;
      if (!std::filesystem::exists(path, missing)) {
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      // Never closed: its servers may be sending files until the process ends.
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        load_error_ = dlerror();
        return;
      }
      using Entry = ShareCommands* (*)();
      auto* entry = reinterpret_cast<Entry>(dlsym(module, kEntryPoint));
      if (entry == nullptr) {
        load_error_ = path + " has no " + kEntryPoint;
        return;
      }
      commands_ = entry();
      return;
    }
    load_error_ = "no " + std::string(kModuleName) + " (looked for " + tried + ")";
  }

  std::once_flag loaded_;
  ShareCommands* commands_ = nullptr;  // the module's, kept until the process ends
  std::string load_error_;
};

}  // namespace

std::shared_ptr<ShareCommands> share_commands_loaded_on_first_use() {
  return std::make_shared<ModuleShareCommands>();
}

}  // namespace zelvan
