#include "wifi_share/share_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "common/descriptor_limit.h"
#include "wifi_share/share_handler.h"
#include "wifi_share/share_start_failure.h"

namespace zelvan {
namespace {

// What the server keeps per request: the target exactly as the client sent it (the library hands
// the access handler only a decoded path), and whether it has been answered.
struct RequestContext {
  std::string target;
  HeaderFields headers;
  bool headers_seen = false;
  bool answered = false;
};

void forget_request(void* cls, MHD_Connection* connection, void** request_context,
                    MHD_RequestTerminationCode) {
  delete static_cast<RequestContext*>(*request_context);
  *request_context = nullptr;
  static_cast<ShareServer::Shared*>(cls)->gate->request_finished(connection);
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* name, size_t name_size, const char* value,
                          size_t value_size) {
  static_cast<HeaderFields*>(cls)->emplace_back(
      std::string(name, name_size), value == nullptr ? std::string() : std::string(value, value_size));
  return MHD_YES;
}

// The client's IPv4 address in host byte order; nullopt for anything else (the server listens on
// IPv4 only).
std::optional<uint32_t> ipv4_of(const sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family != AF_INET ||
      length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
    return std::nullopt;
  }
  sockaddr_in ipv4;
  std::memcpy(&ipv4, address, sizeof ipv4);
  return ntohl(ipv4.sin_addr.s_addr);
}

std::optional<uint32_t> client_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr) return std::nullopt;
  return ipv4_of(info->client_addr, sizeof(sockaddr_in));
}

void tell_gate(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  ConnectionGate& gate = *static_cast<ShareServer::Shared*>(cls)->gate;
  if (code != MHD_CONNECTION_NOTIFY_STARTED) {
    gate.connection_closed(connection);
    return;
  }
  const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (socket == nullptr) return;
  gate.connection_opened(connection, socket->connect_fd, client_of(connection).value_or(0));
}

void free_text_body(void* text) { delete static_cast<std::string*>(text); }

// A streamed body goes out in pieces of this size, each read straight into the library's buffer;
// below 1 MiB the zip of "download all" fell under 0.8 x a single download on loopback.
constexpr size_t kStreamBlockSize = 1024 * 1024;

// A stream that breaks ends the answer short: the library closes the connection, and the client,
// short of the announced length, sees a failed download.
ssize_t read_stream(void* stream, uint64_t, char* buffer, size_t capacity) {
  const size_t given = static_cast<BodyStream*>(stream)->read(buffer, capacity);
  if (given == BodyStream::kBroken) return MHD_CONTENT_READER_END_WITH_ERROR;
  return given == 0 ? MHD_CONTENT_READER_END_OF_STREAM : static_cast<ssize_t>(given);
}

void free_stream(void* stream) { delete static_cast<BodyStream*>(stream); }

// The library response for an answer's body. Takes over the answer's file descriptor.
MHD_Response* make_response(ShareAnswer& answer) {
  if (answer.file && answer.file->length > 0) {
    const uint64_t length = answer.file->length;
    const uint64_t offset = answer.file->offset;
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(length, answer.file->fd.get(), offset);
    // The library closes the descriptor with the response; until it has one, the answer keeps it.
    if (response != nullptr) (void)answer.file->fd.release();
    return response;
  }
  if (answer.stream) {
    BodyStream* stream = answer.stream.get();
    MHD_Response* response =
        MHD_create_response_from_callback(stream->size(), kStreamBlockSize, read_stream, stream, free_stream);
    if (response != nullptr) (void)answer.stream.release();  // the library frees it now
    return response;
  }
  auto* text = new std::string(std::move(answer.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(),
                                                                                  free_text_body, text);
  if (response == nullptr) delete text;
  return response;
}

// Queues `answer` on `connection`; `close` asks the library to close the connection after it.
MHD_Result queue_answer(ShareServer::Shared& shared, MHD_Connection* connection, ShareAnswer& answer,
                        std::optional<uint32_t> client, bool close) {
  add_common_fields(answer.headers);
  MHD_Response* response = make_response(answer);
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  // Connections of this address wait for a place: this one makes way after its answer.
  if (close || (client && shared.gate->holds_for(*client)))
    MHD_add_response_header(response, "Connection", "close");
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  shared.gate->request_answered(connection);
  return queued;
}

ShareAnswer plain_refusal(unsigned status, const char* text) {
  ShareAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=UTF-8"}};
  answer.body = text;
  return answer;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The refusal of a request whose end cannot be told for sure, or nullopt for a sound one.
std::optional<ShareAnswer> framing_refusal(const HeaderFields& headers) {
  std::optional<std::string_view> length;
  bool coded = false;
  for (const auto& [name, value] : headers) {
    if (equal_ignoring_case(name, "Content-Length")) {
      if (length && *length != trimmed(value)) return plain_refusal(400, "Bad Request");
      length = trimmed(value);
    } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
      if (!equal_ignoring_case(trimmed(value), "chunked")) return plain_refusal(501, "Not Implemented");
      coded = true;
    }
  }
  if (coded && length) return plain_refusal(400, "Bad Request");
  return std::nullopt;
}

MHD_Result answer_request_unguarded(void* cls, MHD_Connection* connection, const char* method,
                                    size_t* upload_data_size, void** request_context) {
  auto* shared = static_cast<ShareServer::Shared*>(cls);
  auto* context = static_cast<RequestContext*>(*request_context);
  if (context == nullptr) return MHD_NO;
  const std::optional<uint32_t> client = client_of(connection);
  // The first call only announces the request, and a request body arrives in further calls; it is
  // read and dropped. Answering at the last call, once the request is complete, keeps the
  // connection open for the next request. A request that cannot be framed is answered at once,
  // and its connection closed.
  if (!context->headers_seen) {
    context->headers_seen = true;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header, &context->headers);
    if (std::optional<ShareAnswer> refused = framing_refusal(context->headers)) {
      context->answered = true;
      return queue_answer(*shared, connection, *refused, client, true);
    }
    return MHD_YES;
  }
  if (*upload_data_size != 0 || context->answered) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  // A request that arrives on an open connection after the share was stopped is not answered.
  if (shared->stopping.load()) return MHD_NO;

  ShareRequest request;
  request.method = method == nullptr ? "" : method;
  request.target = context->target;
  request.headers = std::move(context->headers);
  // An address that has used up its guesses gets the refusal page for its token, not a reset.
  request.guesses_spent = client && shared->guesses->refuses(*client);

  ShareAnswer answer =
      handle_share_request(request, shared->share_root, shared->share_token, shared->language);
  if (answer.wrong_token && client) shared->guesses->count_wrong_token(*client);
  context->answered = true;
  return queue_answer(*shared, connection, answer, client, false);
}

// Called by the library (C code): nothing may be thrown through it. A request that fails this way
// (memory exhausted) has its connection closed.
MHD_Result answer_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                          const char*, size_t* upload_data_size, void** request_context) {
  try {
    return answer_request_unguarded(cls, connection, method, upload_data_size, request_context);
  } catch (...) {
    return MHD_NO;
  }
}

void* remember_target(void*, const char* uri, MHD_Connection*) {
  try {
    auto* context = new RequestContext();
    context->target = uri == nullptr ? std::string() : std::string(uri);
    return context;
  } catch (...) {
    return nullptr;  // answered by closing the connection
  }
}

// The places for connections that the process's descriptors allow: each served connection may
// hold a second descriptor (the file it sends), a held one only its socket, and the rest of the
// program keeps a reserve.
AdmissionLimits admission_for(uint64_t descriptors, unsigned per_address, unsigned served_at_most) {
  constexpr uint64_t kReserve = 256;
  const uint64_t usable = descriptors > 2 * kReserve ? descriptors - kReserve : descriptors / 2;
  uint64_t served = std::clamp<uint64_t>(usable / 3, 16, 4096);
  if (served_at_most != 0) served = std::min<uint64_t>(served, served_at_most);
  const uint64_t held = std::clamp<uint64_t>(usable - std::min(usable, 2 * served), 16, 16384);
  return {per_address, static_cast<unsigned>(served), static_cast<unsigned>(held)};
}

}  // namespace

Result<std::unique_ptr<ShareServer>> ShareServer::start(ShareListener listener, std::string share_root,
                                                        std::string share_token, PageLanguage language,
                                                        ShareConnectionLimits limits) {
  std::unique_ptr<ShareServer> server(new ShareServer());
  server->shared_ = std::make_unique<Shared>();
  Shared* shared = server->shared_.get();
  shared->share_root = std::move(share_root);
  shared->share_token = std::move(share_token);
  shared->language = language;
  shared->guesses = std::make_unique<TokenGuessLimit>(limits.guess_refill);

  const AdmissionLimits admission =
      admission_for(raise_descriptor_limit(), limits.per_address, limits.served);
  auto gate = ConnectionGate::create(
      std::move(listener.fd), {admission, limits.request_deadline, limits.stall_limit},
      [shared](int connection, const sockaddr_in& peer) {
        return MHD_add_connection(shared->daemon, connection, reinterpret_cast<const sockaddr*>(&peer),
                                  sizeof peer) == MHD_YES;
      });
  if (!gate) return gate.error_value();
  server->gate_ = std::move(*gate);
  shared->gate = server->gate_.get();

  // The gate accepts the connections and hands them over (MHD_USE_ITC wakes the library's
  // threads for them), and closes those that stall: the library's own time-out, which counts
  // only its own writes, is off. The library may count a connection a moment longer than the
  // gate does, hence its margin.
  const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  server->daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, answer_request, shared,                    //
                                     MHD_OPTION_THREAD_POOL_SIZE, kLibraryThreads,                          //
                                     MHD_OPTION_CONNECTION_TIMEOUT, 0U,                                     //
                                     MHD_OPTION_CONNECTION_LIMIT, admission.served + 64 * kLibraryThreads,  //
                                     MHD_OPTION_URI_LOG_CALLBACK, remember_target, nullptr,                 //
                                     MHD_OPTION_NOTIFY_COMPLETED, forget_request, shared,                   //
                                     MHD_OPTION_NOTIFY_CONNECTION, tell_gate, shared,                       //
                                     MHD_OPTION_END);
  if (server->daemon_ == nullptr) return share_server_not_started();
  shared->daemon = server->daemon_;
  if (auto started = server->gate_->start(); !started) return started.error_value();
  return server;
}

void ShareServer::stop_listening() {
  if (daemon_ == nullptr || shared_->stopping.exchange(true)) return;
  gate_->stop_listening();
}

bool ShareServer::idle() const { return daemon_ == nullptr || gate_->idle(); }

ShareServer::~ShareServer() {
  if (daemon_ == nullptr) return;
  stop_listening();
  // Let what is about to end finish; a download that goes on for longer is closed.
  const auto until = std::chrono::steady_clock::now() + kFinishWait;
  while (!gate_->idle() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  MHD_stop_daemon(daemon_);
  // The gate goes after the library, which reports the connections it closes to it.
}

}  // namespace zelvan
