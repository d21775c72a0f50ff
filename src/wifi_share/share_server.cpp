#include "wifi_share/share_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "wifi_share/share_handler.h"
#include "wifi_share/share_start_failure.h"

namespace zelvan {
namespace {

// What the server keeps per request: the target exactly as the client sent it (the library hands
// the access handler only a decoded path), and whether it has been answered.
struct RequestContext {
  std::string target;
  bool headers_seen = false;
  bool answered = false;
};

void forget_request(void*, MHD_Connection*, void** request_context, MHD_RequestTerminationCode) {
  delete static_cast<RequestContext*>(*request_context);
  *request_context = nullptr;
}

void count_connection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
  auto* shared = static_cast<ShareServer::Shared*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    shared->open_connections.fetch_add(1);
  } else {
    shared->open_connections.fetch_sub(1);
  }
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* name, size_t name_size, const char* value,
                          size_t value_size) {
  static_cast<HeaderFields*>(cls)->emplace_back(std::string(name, name_size),
                                                value == nullptr ? std::string() : std::string(value, value_size));
  return MHD_YES;
}

// The client's IPv4 address in host byte order; nullopt for anything else (the server listens on
// IPv4 only).
std::optional<uint32_t> ipv4_of(const sockaddr* address, socklen_t length) {
  if (address == nullptr || address->sa_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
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

// Connections from an address that has used up its wrong tokens are refused at once.
MHD_Result accept_client(void* cls, const sockaddr* address, socklen_t length) {
  const auto* shared = static_cast<const ShareServer::Shared*>(cls);
  const auto client = ipv4_of(address, length);
  return client && shared->guesses.refuses(*client) ? MHD_NO : MHD_YES;
}

void free_text_body(void* text) { delete static_cast<std::string*>(text); }

// A streamed body goes out in pieces of this size, each read straight into the library's buffer;
// below 1 MiB the zip of "download all" fell under 0.8 x a single download on loopback.
constexpr size_t kStreamBlockSize = 1024 * 1024;

ssize_t read_stream(void* stream, uint64_t, char* buffer, size_t capacity) {
  const size_t given = static_cast<BodyStream*>(stream)->read(buffer, capacity);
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
  MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), free_text_body, text);
  if (response == nullptr) delete text;
  return response;
}

MHD_Result answer_request_unguarded(void* cls, MHD_Connection* connection, const char* method,
                                    size_t* upload_data_size, void** request_context) {
  auto* shared = static_cast<ShareServer::Shared*>(cls);
  auto* context = static_cast<RequestContext*>(*request_context);
  if (context == nullptr) return MHD_NO;
  // The first call only announces the request, and a request body arrives in further calls; it is
  // read and dropped. Answering at the last call, once the request is complete, keeps the
  // connection open for the next request.
  if (!context->headers_seen) {
    context->headers_seen = true;
    return MHD_YES;
  }
  if (*upload_data_size != 0 || context->answered) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  // A request that arrives on an open connection after the share was stopped is not answered.
  if (shared->stopping.load()) return MHD_NO;
  // Nor one from an address that has been guessing tokens on a connection it keeps open.
  const std::optional<uint32_t> client = client_of(connection);
  if (client && shared->guesses.refuses(*client)) return MHD_NO;

  ShareRequest request;
  request.method = method == nullptr ? "" : method;
  request.target = context->target;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header, &request.headers);

  ShareAnswer answer = handle_share_request(request, shared->share_root, shared->share_token, shared->language);
  if (answer.wrong_token && client) shared->guesses.count_wrong_token(*client);
  MHD_Response* response = make_response(answer);
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  context->answered = true;
  return queued;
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
    return new RequestContext{uri == nullptr ? std::string() : std::string(uri)};
  } catch (...) {
    return nullptr;  // answered by closing the connection
  }
}

}  // namespace

Result<std::unique_ptr<ShareServer>> ShareServer::start(ShareListener listener, std::string share_root,
                                                        std::string share_token, PageLanguage language) {
  std::unique_ptr<ShareServer> server(new ShareServer());
  server->shared_ = std::make_unique<Shared>();
  server->shared_->share_root = std::move(share_root);
  server->shared_->share_token = std::move(share_token);
  server->shared_->language = language;
  server->listen_fd_ = std::move(listener.fd);

  Shared* shared = server->shared_.get();
  // MHD_USE_ITC lets stop_listening give the listening socket back while the threads run on.
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO | MHD_USE_ITC;
  server->daemon_ = MHD_start_daemon(
      flags, listener.port, accept_client, shared, answer_request, shared,       //
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(server->listen_fd_.get()), //
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,                  //
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,                              //
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerClient,              //
      MHD_OPTION_URI_LOG_CALLBACK, remember_target, nullptr,                     //
      MHD_OPTION_NOTIFY_COMPLETED, forget_request, nullptr,                      //
      MHD_OPTION_NOTIFY_CONNECTION, count_connection, shared,                    //
      MHD_OPTION_END);
  if (server->daemon_ == nullptr) return share_server_not_started();
  return server;
}

void ShareServer::stop_listening() {
  if (daemon_ == nullptr || shared_->stopping.exchange(true)) return;
  // The library's polling thread may still be waiting on the listening socket for a moment after
  // the quiesce, so it is not closed here (the descriptor could be reused under that thread) but
  // shut down: connection attempts are refused at once and the port can be bound again.
  MHD_quiesce_daemon(daemon_);
  shutdown(listen_fd_.get(), SHUT_RDWR);
}

bool ShareServer::idle() const { return daemon_ == nullptr || shared_->open_connections.load() == 0; }

ShareServer::~ShareServer() {
  if (daemon_ == nullptr) return;
  stop_listening();
  // Let downloads in progress finish; an idle or stalled connection is closed by the library at
  // its time-out, so this wait is bounded.
  while (shared_->open_connections.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  MHD_stop_daemon(daemon_);
  // listen_fd_ closes after this, once the library's threads are gone.
}

}  // namespace zelvan
