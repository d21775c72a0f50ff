/*
 * Keeps one share server current and holds stopped ones until they can be destroyed. A server
 * moves from running_ to finishing_ in stop_running, then through take_finished into a local
 * vector of start or stop, whose end destroys it. Both calls take these steps under lock_ and in
 * this order, so a server that is already idle goes in the same call that stopped it.
 */
#include "wifi_share/share_control.h"

#include <algorithm>
#include <iterator>

#include "wifi_share/lan_address.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_server.h"
#include "wifi_share/share_token.h"

namespace zelvan {

nlohmann::ordered_json to_json(const WifiShareState& state) {
  nlohmann::ordered_json json;
  json["running"] = state.running;
  json["url"] = state.url ? nlohmann::ordered_json(*state.url) : nlohmann::ordered_json(nullptr);
  json["port"] = state.port ? nlohmann::ordered_json(*state.port) : nlohmann::ordered_json(nullptr);
  if (state.running) json["lanAddressFound"] = state.lan_address_found;
  return json;
}

ShareControl::ShareControl() : ShareControl(find_lan_address) {}

ShareControl::ShareControl(LanAddressLookup lan_address_lookup)
    : lan_address_lookup_(std::move(lan_address_lookup)) {}

// Defined here because the header only declares ShareServer, and destroying the unique_ptr members
// needs the complete type.
ShareControl::~ShareControl() = default;

void ShareControl::stop_running() {
  // Cleared even when nothing runs, so a start that fails later leaves the stopped state behind.
  state_ = {};
  if (!running_) return;
  running_->stop_listening();
  finishing_.push_back(std::move(running_));
}

std::vector<std::unique_ptr<ShareServer>> ShareControl::take_finished() {
  std::vector<std::unique_ptr<ShareServer>> finished;
  // Busy servers go to the front and idle ones to the back: idle A, busy B becomes B, A, and A is
  // handed over.
  const auto first_idle = std::partition(finishing_.begin(), finishing_.end(),
                                         [](const auto& server) { return !server->idle(); });
  std::move(first_idle, finishing_.end(), std::back_inserter(finished));
  // The moved-from pointers are null and must go, or the next idle() call would dereference them.
  finishing_.erase(first_idle, finishing_.end());
  return finished;
}

Result<WifiShareState> ShareControl::start(const std::string& output_dir, PageLanguage language) {
  // Declared before the guard, so that the finished servers end their threads after the lock is
  // given back.
  std::vector<std::unique_ptr<ShareServer>> finished;
  std::lock_guard guard(lock_);

  // The earlier server would otherwise keep serving its folder with its old token while the page
  // says it stopped.
  stop_running();
  finished = take_finished();

  const std::optional<std::string> lan_address = lan_address_lookup_();
  const std::string bind_host = lan_address.value_or("0.0.0.0");
  const std::string url_host = lan_address.value_or("127.0.0.1");

  Result<ShareListener> listener = listen_on_first_free_share_port(bind_host);
  if (!listener) return listener.error_value();
  // Read now, since the listener is moved into the server below.
  const uint16_t port = listener->port;
  Result<std::string> token = make_share_token();
  if (!token) return token.error_value();
  Result<std::unique_ptr<ShareServer>> server =
      ShareServer::start(std::move(*listener), output_dir, *token, language);
  if (!server) return server.error_value();

  // Reached only when the port, the token and the server all succeeded, so running_ and state_ are
  // set together.
  running_ = std::move(*server);
  state_ = {true, "http://" + url_host + ":" + std::to_string(port) + "/?t=" + *token, port,
            lan_address.has_value()};
  return state_;
}

WifiShareState ShareControl::stop() {
  std::vector<std::unique_ptr<ShareServer>> finished;  // released after the lock, as in start
  std::lock_guard guard(lock_);
  stop_running();
  finished = take_finished();
  return state_;
}

WifiShareState ShareControl::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

}  // namespace zelvan
