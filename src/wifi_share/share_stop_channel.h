// The stop channel between the share commands and one share worker: the commands hold the sender,
// the worker the receiver. A message asks the worker to stop; the worker answers once its server
// no longer listens, so that the command can take the port again at once.
//
// Dropping the sender without a message leaves the worker running (it then serves until the
// process ends). Threading: sender and receiver may be used from different threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace zelvan {

namespace share_stop_detail {
struct Channel {
  std::mutex lock;
  std::condition_variable changed;
  bool stop_requested = false;
  bool listener_closed = false;
};
}  // namespace share_stop_detail

class ShareStopSender {
 public:
  explicit ShareStopSender(std::shared_ptr<share_stop_detail::Channel> channel)
      : channel_(std::move(channel)) {}

  // Sends the stop message, then waits up to `patience` for the worker to close its listener.
  // True when it did.
  bool stop_and_wait(std::chrono::milliseconds patience) {
    std::unique_lock guard(channel_->lock);
    channel_->stop_requested = true;
    channel_->changed.notify_all();
    return channel_->changed.wait_for(guard, patience, [&] { return channel_->listener_closed; });
  }

 private:
  std::shared_ptr<share_stop_detail::Channel> channel_;
};

class ShareStopReceiver {
 public:
  explicit ShareStopReceiver(std::shared_ptr<share_stop_detail::Channel> channel)
      : channel_(std::move(channel)) {}

  // Blocks until a stop message arrives.
  void wait_for_stop() {
    std::unique_lock guard(channel_->lock);
    channel_->changed.wait(guard, [&] { return channel_->stop_requested; });
  }

  // Tells the sender that the listening socket is closed.
  void report_listener_closed() {
    std::lock_guard guard(channel_->lock);
    channel_->listener_closed = true;
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<share_stop_detail::Channel> channel_;
};

inline std::pair<ShareStopSender, ShareStopReceiver> make_share_stop_channel() {
  auto channel = std::make_shared<share_stop_detail::Channel>();
  return {ShareStopSender(channel), ShareStopReceiver(channel)};
}

}  // namespace zelvan
