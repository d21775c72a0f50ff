/*
 * Turns share commands, given by name with JSON arguments, into calls on a ShareControl and
 * answers them through the reply passed in. Starting, stopping and reading the state all work on
 * the same share_ member, so a share started by one command is the one a later command stops or
 * reports. Making a QR image is static and leaves the share alone. A refused argument is answered
 * with its error before any work starts.
 */
#include "main/share/direct_share_commands.h"

#include <optional>
#include <string>

#include "common/failure_codes.h"
#include "main/command_args.h"
#include "wifi_share/page_language.h"
#include "wifi_share/qr_image.h"
#include "wifi_share/share_control.h"

namespace zelvan {

namespace {

using ordered_json = nlohmann::ordered_json;

class DirectShareCommands final : public ShareCommands {
 public:
  void run(std::string_view name, const nlohmann::json& args, const Reply& reply) override {
    if (name == "start_wifi_share") return start(args, reply);
    if (name == "stop_wifi_share") return reply(to_json(share_.stop()));
    if (name == "get_wifi_share_state") return reply(to_json(share_.state()));
    if (name == "generate_qr") return qr(args, reply);
    // An unknown name is answered too, as a coded error, so the caller is not left waiting.
    reply(coded(Error{"Command " + std::string(name) + " not found"}, failure_code::kBridge));
  }

 private:
  void start(const nlohmann::json& args, const Reply& reply) {
    auto output_dir = string_arg(args, "start_wifi_share", "outputDir");
    if (!output_dir) return reply(output_dir.error_value());
    // The phones' pages speak the window's language: `language` "en" or, by default, Persian.
    const auto language = args.is_object() && args.contains("language") && args["language"].is_string()
                              ? page_language_from_code(args["language"].get<std::string>())
                              : std::nullopt;
    // The chain above asks contains() before indexing, because reading a missing key of a const
    // JSON object is undefined. A `language` that is not a string, such as 5, counts as absent
    // instead of failing the command.
    auto started = share_.start(*output_dir, language.value_or(PageLanguage::kPersian));
    if (!started) return reply(started.error_value());
    reply(to_json(*started));
  }

  static void qr(const nlohmann::json& args, const Reply& reply) {
    auto url = string_arg(args, "generate_qr", "url");
    if (!url) return reply(url.error_value());
    auto image = generate_qr(*url);
    // Only a failure to make the image gets the QR code; a refused `url` has already returned with
    // its own error.
    if (!image) return reply(coded(image.error_value(), failure_code::kQrImage));
    reply(ordered_json(std::move(*image)));
  }

  ShareControl share_;
};

}  // namespace

std::unique_ptr<ShareCommands> make_direct_share_commands() {
  return std::make_unique<DirectShareCommands>();
}

}  // namespace zelvan
