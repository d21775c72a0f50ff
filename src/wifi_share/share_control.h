// The life of the Wi-Fi share: the three commands the window calls, and the two members of the
// program's state they work on.
//
//   ShareControl control;                       // lives as long as the program's state
//   WifiShareState s = start_wifi_share(control, "/home/me/Videos/out");
//   // s.url: "http://192.168.1.20:8080/?t=00f3a9"
//   stop_wifi_share(control);
//
// At most one share server runs per ShareControl: a start first stops the server that is running
// (so its folder and token are not left reachable), then probes 8080..8084, makes a fresh token
// from the operating system's random source and starts the new server.
//
// Threading and locks: the commands may be called from any thread, at the same time.
// `share_stop_lock` is always taken before `ShareStateRecord::lock` and released after it; a
// share worker takes only `ShareStateRecord::lock`, for one assignment. The commands block for the
// netlink lookup, the port probes and (on a restart or stop) for the earlier server to close its
// listening socket, so call them off the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "wifi_share/share_stop_channel.h"

namespace zelvan {

// The share's status as the page sees it.
struct WifiShareState {
  bool running = false;
  std::optional<std::string> url;  // "http://" host ":" port "/?t=" token, while running
  std::optional<uint16_t> port;    // the port listened on; kept by a start that found no port

  bool operator==(const WifiShareState&) const = default;
};

// {"running":..,"url":..,"port":..}, absent values as null.
nlohmann::ordered_json to_json(const WifiShareState& state);

// The one status record of the program, shared by the commands and every share worker.
struct ShareStateRecord {
  std::mutex lock;
  WifiShareState state;        // guarded by `lock`
  uint64_t described_server = 0;  // which server `state` describes (0: none); guarded by `lock`
};

// What a share worker does to the record when its server stops: "not running", no URL, no port,
// but only while the record still describes `server_number`; a server started in the meantime
// keeps its record. Takes the record's lock.
void forget_share_server(ShareStateRecord& record, uint64_t server_number);

struct ShareControl {
  // `share_stop`: the stop sender of the most recently started server, guarded by
  // `share_stop_lock`; through the same lock the commands reach `share_state`.
  std::mutex share_stop_lock;
  std::optional<ShareStopSender> share_stop;
  std::shared_ptr<ShareStateRecord> share_state = std::make_shared<ShareStateRecord>();

  // Where a start learns the machine's LAN address. Tests replace it to keep the server on
  // loopback.
  std::function<std::optional<std::string>()> lan_address_lookup;

  ShareControl();
};

// Stops a running server, then starts one sharing `output_dir` (taken as given, not checked).
// Never fails on its own: a start that finds no free port, or whose server cannot listen, answers
// running false and url null.
WifiShareState start_wifi_share(ShareControl& control, const std::string& output_dir);

// Stops the running server, if any, and answers the cleared record. Returns once the server has
// closed its listening socket (or after 300 ms at the latest); downloads in progress finish.
WifiShareState stop_wifi_share(ShareControl& control);

WifiShareState get_wifi_share_state(ShareControl& control);

}  // namespace zelvan
