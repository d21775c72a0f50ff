// The Wi-Fi share's commands behind one interface: start_wifi_share, stop_wifi_share,
// get_wifi_share_state and generate_qr. Their code, with the HTTP server and the QR, PNG, zip and
// netlink libraries it needs, is not part of the desktop program's start: the program loads it
// from its share module when the page first asks for one of them (shell/share_module.h). Tests
// and tools link it directly (share/direct_share_commands.h).
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/command_reply.h"

namespace zelvan {

inline constexpr std::array<std::string_view, 4> kShareCommandNames = {"start_wifi_share", "stop_wifi_share",
                                                                       "get_wifi_share_state", "generate_qr"};

class ShareCommands {
 public:
  virtual ~ShareCommands() = default;
  // Runs the command `name`, one of kShareCommandNames, on the calling thread (a worker).
  virtual void run(std::string_view name, const nlohmann::json& args, const Reply& reply) = 0;
};

}  // namespace zelvan
