// The share's HTTP server: libmicrohttpd answering every request with handle_share_request for
// one share root and token, on one host and port.
//
// Connections cost no thread: a few library threads wait on all of them with epoll and answer
// whichever is ready, so a slow or idle phone holds up nobody and a browser or download manager
// may open many connections. File bodies go out with sendfile from the open file, never through
// memory.
//
// Anyone on the home network can reach the server, token or not. So the connection gate
// (connection_gate.h) serves at most `per_address` connections of one address at once and holds
// the others until their turn, never resetting them; it closes a connection whose request has not
// arrived whole within `request_deadline`, so clients that trickle their requests byte by byte
// cannot hold places for ever; it closes a connection whose client has taken nothing of its answer
// for `stall_limit`, counting what the client acknowledges rather than what the server writes, so
// that a phone reading slowly over a weak link is never cut; and an address that keeps sending
// wrong tokens gets the refusal page for a while (token_guess_limit.h).
//
// Requests whose length cannot be told for sure are refused and their connection closed: two
// different Content-Length values, or Content-Length beside Transfer-Encoding (400), and a
// transfer coding other than chunked (501). Two parties reading such a request would disagree on
// where it ends.
//
// Threading: start, stop_listening, idle and the destructor are called by the server's owner,
// one at a time. The library's threads call the request handler (and a body's own reading
// callbacks); they touch nothing but the share root and token held here, the guess limit (which
// locks) and the gate (which locks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"
#include "wifi_share/connection_gate.h"
#include "wifi_share/page_language.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_request.h"
#include "wifi_share/token_guess_limit.h"

struct MHD_Daemon;

namespace zelvan {

struct ShareConnectionLimits {
  // A phone's browser sends its whole request at once; a slow network needs a second or two.
  std::chrono::milliseconds request_deadline{10'000};
  // A phone that pauses a video stops reading; after this long without taking a byte its
  // connection is closed and the player resumes with a range request. What a client takes shows
  // only when its window opens again: a phone whose player reads 2 KB a second may show nothing
  // for a minute or more (the sender learns of the open window from its zero-window probes,
  // which back off up to two minutes apart), so the limit is well above that.
  std::chrono::milliseconds stall_limit{300'000};
  // A browser opens about six connections to a server, a download manager up to a few dozen.
  unsigned per_address = 64;
  // The connections served at once in all; 0: as many as the process's descriptors allow.
  unsigned served = 0;
  // An address that has spent its wrong tokens gets one more back after this long.
  std::chrono::milliseconds guess_refill = TokenGuessLimit::kRefill;
};

class ShareServer {
 public:
  // The library's threads: each waits on its share of the connections and answers them in turn.
  // Sending a file costs the kernel a copy per byte on the sending thread, so many downloads at
  // once need several: with 4, sixteen downloads on loopback ran at 0.69 x nginx's rate; with 8,
  // at 1.25 x (bench/share-throughput).
  static constexpr unsigned kLibraryThreads = 8;

  // Serves on `listener`. Raises the process's descriptor limit first (descriptor_limit.h): the
  // number of connections served and held at once follows from it. Fails with
  // share_server_not_started (share_start_failure.h) when the library does not start; the
  // listener is closed then. The pages speak `language` unless a phone chooses the other.
  [[nodiscard]] static Result<std::unique_ptr<ShareServer>> start(
      ShareListener listener, std::string share_root, std::string share_token,
      PageLanguage language = PageLanguage::kPersian, ShareConnectionLimits limits = {});

  // Stops listening at once: new connections are refused and the port can be bound again.
  // Requests that arrive afterwards on connections already open are not answered (the connection
  // is closed); those in progress go on.
  void stop_listening();

  // True while no connection is open. Once the server has stopped listening no new one comes, and
  // the destructor then returns without waiting.
  [[nodiscard]] bool idle() const;

  // Stops listening, waits a little for the requests in progress to finish (kFinishWait at most:
  // a paused download may hold on for the stall limit, and the owner releases a server only once
  // it is idle, or when the program ends), then ends the library's threads, which closes what is
  // still open.
  static constexpr std::chrono::milliseconds kFinishWait{3'000};
  ~ShareServer();

  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  // Called on the library's threads; public only for the C callbacks.
  struct Shared {
    std::string share_root;
    std::string share_token;
    PageLanguage language = PageLanguage::kPersian;
    std::atomic<bool> stopping{false};
    std::unique_ptr<TokenGuessLimit> guesses;
    MHD_Daemon* daemon = nullptr;  // set before the gate starts
    ConnectionGate* gate = nullptr;
  };

 private:
  ShareServer() = default;

  std::unique_ptr<Shared> shared_;
  std::unique_ptr<ConnectionGate> gate_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace zelvan
