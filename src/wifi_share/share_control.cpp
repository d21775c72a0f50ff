#include "wifi_share/share_control.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "wifi_share/lan_address.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_server.h"
#include "wifi_share/share_token.h"

namespace zelvan {
namespace {

// A server that was told to stop closes its listener within milliseconds; this bounds the wait
// should it not answer.
constexpr std::chrono::milliseconds kListenerClosePatience{300};

std::atomic<uint64_t> last_server_number{0};

// Sets the record to "not running". The port is kept or cleared as the caller says.
void clear_record(WifiShareState& state, bool clear_port) {
  state.running = false;
  state.url.reset();
  if (clear_port) state.port.reset();
}

WifiShareState copy_record(ShareStateRecord& record) {
  std::lock_guard guard(record.lock);
  return record.state;
}

// Stops the server whose sender is in `share_stop`, if any. Caller holds `share_stop_lock`.
void stop_current_server(ShareControl& control) {
  if (!control.share_stop) return;
  (void)control.share_stop->stop_and_wait(kListenerClosePatience);
  control.share_stop.reset();
}

// One per started server, on a detached thread: serves until its stop message, then stops
// listening, clears the record if it still describes this server, and releases the server once
// the downloads in progress are done.
void run_share_worker(ShareStopReceiver receiver, std::unique_ptr<ShareServer> server,
                      std::shared_ptr<ShareStateRecord> record, uint64_t server_number) {
  receiver.wait_for_stop();
  server->stop_listening();
  forget_share_server(*record, server_number);
  receiver.report_listener_closed();
  server.reset();
}

}  // namespace

void forget_share_server(ShareStateRecord& record, uint64_t server_number) {
  std::lock_guard guard(record.lock);
  if (record.described_server != server_number) return;
  clear_record(record.state, /*clear_port=*/true);
  record.described_server = 0;
}

nlohmann::ordered_json to_json(const WifiShareState& state) {
  nlohmann::ordered_json json;
  json["running"] = state.running;
  json["url"] = state.url ? nlohmann::ordered_json(*state.url) : nlohmann::ordered_json(nullptr);
  json["port"] = state.port ? nlohmann::ordered_json(*state.port) : nlohmann::ordered_json(nullptr);
  return json;
}

ShareControl::ShareControl() : lan_address_lookup(find_lan_address) {}

WifiShareState start_wifi_share(ShareControl& control, const std::string& output_dir) {
  std::lock_guard stop_guard(control.share_stop_lock);
  ShareStateRecord& record = *control.share_state;

  // The earlier server would otherwise keep serving its folder with its old token while the
  // interface says it stopped.
  stop_current_server(control);

  const std::optional<std::string> lan_address = control.lan_address_lookup();
  const std::string bind_host = lan_address.value_or("0.0.0.0");
  const std::string url_host = lan_address.value_or("127.0.0.1");

  auto refuse = [&] {
    std::lock_guard guard(record.lock);
    clear_record(record.state, /*clear_port=*/false);
    record.described_server = 0;
    return record.state;
  };

  const std::optional<uint16_t> port = first_free_share_port(bind_host);
  if (!port) return refuse();
  Result<std::string> token = make_share_token();
  if (!token) return refuse();
  // Started here rather than on the worker, so that a port taken between the probe and the bind
  // is reported as a failed start instead of a share that answers nothing.
  Result<std::unique_ptr<ShareServer>> server = ShareServer::start(bind_host, *port, output_dir, *token);
  if (!server) return refuse();

  // The record is set once the worker runs; it cannot clear it before then, since it stops only
  // on a message sent under the share_stop lock held here.
  const uint64_t server_number = ++last_server_number;
  auto [sender, receiver] = make_share_stop_channel();
  try {
    std::thread(run_share_worker, std::move(receiver), std::move(*server), control.share_state, server_number)
        .detach();
  } catch (const std::system_error&) {
    return refuse();  // the server was released with the thread's arguments
  }
  {
    std::lock_guard guard(record.lock);
    record.state.running = true;
    record.state.url = "http://" + url_host + ":" + std::to_string(*port) + "/?t=" + *token;
    record.state.port = *port;
    record.described_server = server_number;
  }
  control.share_stop.emplace(std::move(sender));

  return copy_record(record);
}

WifiShareState stop_wifi_share(ShareControl& control) {
  std::lock_guard stop_guard(control.share_stop_lock);
  stop_current_server(control);
  std::lock_guard guard(control.share_state->lock);
  clear_record(control.share_state->state, /*clear_port=*/true);
  control.share_state->described_server = 0;
  return control.share_state->state;
}

WifiShareState get_wifi_share_state(ShareControl& control) {
  std::lock_guard stop_guard(control.share_stop_lock);
  return copy_record(*control.share_state);
}

}  // namespace zelvan
