// The life of the Wi-Fi share: one owner of the current server, which starts it, stops it and
// says what is shared.
//
//   ShareControl control;                          // lives as long as the program's state
//   Result<WifiShareState> s = control.start("/home/me/Videos/out");
//   // s->url: "http://192.168.1.20:8080/?t=5c0f3a9e71d2"
//   // or s.error(): "No free port between 8080 and 8084" (share_start_failure.h)
//   control.stop();
//
// At most one server runs: a start first stops the server that is running (so that its folder
// and token are not left reachable), then takes the first free port of 8080..8084, makes a fresh
// token from the operating system's random source and starts the new server.
//
// A stop closes the listening socket before it returns, so the port can be taken again at once.
// Downloads in progress go on, on the stopped server's own threads; the server is released by
// the first start or stop that finds them all finished.
//
// Threading: start, stop and state may be called from any thread, at the same time; one lock
// serializes them. start blocks for the netlink lookup and the ports, so call it off the
// user-interface thread. The servers' threads never reach back into the control.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "wifi_share/page_language.h"

namespace zelvan {

class ShareServer;

// The share's status as the page sees it.
struct WifiShareState {
  bool running = false;
  std::optional<std::string> url;  // "http://" host ":" port "/?t=" token, while running
  std::optional<uint16_t> port;    // the port listened on, while running
  // Whether the address is the machine's LAN address. Without one the share listens on every
  // interface and shows 127.0.0.1, which no phone reaches; the page then says so instead of
  // offering the address.
  bool lan_address_found = false;

  bool operator==(const WifiShareState&) const = default;
};

// {"running":..,"url":..,"port":..}, absent values as null; a running share adds
// "lanAddressFound":true or false.
nlohmann::ordered_json to_json(const WifiShareState& state);

class ShareControl {
 public:
  // The machine's LAN address, or nothing: the server then listens on every interface and shows
  // 127.0.0.1.
  using LanAddressLookup = std::function<std::optional<std::string>()>;

  // Asks the kernel for the LAN address (lan_address.h).
  ShareControl();
  // Tests keep the server on loopback with a lookup of their own.
  explicit ShareControl(LanAddressLookup lan_address_lookup);
  // Waits for the downloads still in progress (see ~ShareServer).
  ~ShareControl();
  ShareControl(const ShareControl&) = delete;
  ShareControl& operator=(const ShareControl&) = delete;

  // Stops a running server, then starts one sharing `output_dir` (taken as given, not checked).
  // A start that fails says why (share_start_failure.h) and leaves nothing running.
  // The phones' pages speak `language` unless a phone chooses the other.
  [[nodiscard]] Result<WifiShareState> start(const std::string& output_dir,
                                             PageLanguage language = PageLanguage::kPersian);

  // Stops the running server, if any, and answers the cleared state.
  WifiShareState stop();

  WifiShareState state() const;

 private:
  // Takes the running server out of service. Caller holds `lock_`.
  void stop_running();
  // The stopped servers whose downloads have all finished. Caller holds `lock_`.
  std::vector<std::unique_ptr<ShareServer>> take_finished();

  const LanAddressLookup lan_address_lookup_;
  mutable std::mutex lock_;
  std::unique_ptr<ShareServer> running_;                 // guarded by lock_
  WifiShareState state_;                                 // guarded by lock_; describes running_
  std::vector<std::unique_ptr<ShareServer>> finishing_;  // guarded by lock_; stopped, downloads on
};

}  // namespace zelvan
