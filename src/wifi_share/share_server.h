// The share's HTTP server: libmicrohttpd listening on one host and port, answering every request
// with handle_share_request for one share root and token.
//
// Each connection is served on a thread of its own (the library's thread-per-connection mode), so
// a slow or idle phone never holds up the listing or other downloads; a connection that makes no
// progress for kConnectionTimeoutSeconds is closed. File bodies go out with sendfile from the open
// file, never through memory.
//
// Anyone on the home network can reach the server, token or not. So it holds at most
// kMaxConnections connections, kMaxConnectionsPerClient of them from one address (a peer cannot
// take every descriptor and thread of the program, which may be writing an extraction), and an
// address that keeps sending wrong tokens is refused (token_guess_limit.h).
//
// Threading: start, stop_listening, idle and the destructor are called by the server's owner,
// one at a time. The library's threads call the request handler; they touch nothing but the share
// root and token held here, the guess limit (which locks) and the connection count (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"
#include "wifi_share/page_language.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_request.h"
#include "wifi_share/token_guess_limit.h"

struct MHD_Daemon;

namespace zelvan {

class ShareServer {
 public:
  // A phone that pauses a video stops reading; after this long without progress its connection
  // is closed and the player resumes with a range request.
  static constexpr unsigned kConnectionTimeoutSeconds = 120;
  // Enough for a household's phones, each with a page and a few downloads or a video player's
  // range requests open at once.
  static constexpr unsigned kMaxConnections = 64;
  static constexpr unsigned kMaxConnectionsPerClient = 16;

  // Serves on `listener`. Fails with share_server_not_started (share_start_failure.h) when the
  // library does not start; the listener is closed then.
  // The pages speak `language` unless a phone chooses the other.
  [[nodiscard]] static Result<std::unique_ptr<ShareServer>> start(ShareListener listener, std::string share_root,
                                                                  std::string share_token,
                                                                  PageLanguage language = PageLanguage::kPersian);

  // Stops listening at once: new connections are refused and the port can be bound again.
  // Requests that arrive afterwards on connections already open are not answered (the connection
  // is closed); those in progress go on.
  void stop_listening();

  // True while no connection is open. Once the server has stopped listening no new one comes, and
  // the destructor then returns without waiting.
  [[nodiscard]] bool idle() const;

  // Stops listening, waits for the requests in progress to finish (an idle or stalled one ends at
  // the connection time-out), then ends the library's threads.
  ~ShareServer();

  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  // Called on the library's threads; public only for the C callbacks.
  struct Shared {
    std::string share_root;
    std::string share_token;
    PageLanguage language = PageLanguage::kPersian;
    std::atomic<bool> stopping{false};
    std::atomic<int> open_connections{0};
    TokenGuessLimit guesses;
  };

 private:
  ShareServer() = default;

  MHD_Daemon* daemon_ = nullptr;
  UniqueFd listen_fd_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace zelvan
