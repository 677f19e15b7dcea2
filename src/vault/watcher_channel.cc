/*
 * Carries watch messages from the file-system watcher to the debounce loop. Sender and receiver
 * share one state: a mutex-guarded unbounded queue plus a closed flag. Sending appends and wakes
 * the receiver. Closing sets the flag and wakes all waiters. The receiver drains queued messages
 * before it reports closed, so nothing sent before the close is lost.
 */
#include <condition_variable>
#include <deque>
#include <mutex>

#include "vault/watcher_fs.h"

namespace quarvel {
namespace detail {

struct WatchChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<WatchMessage> queue;
  bool closed = false;
};

}  // namespace detail

WatchSender::WatchSender(std::shared_ptr<detail::WatchChannelState> state)
    : state_(std::move(state)) {}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    // The channel this sender held is closed before it takes the other's, so that channel's
    // receiver sees closed.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WatchSender::~WatchSender() {
  close();
}

void WatchSender::send(WatchMessage message) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(message));
  }
  state_->ready.notify_one();
}

void WatchSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->ready.notify_all();
  // Dropping the state makes later send and close calls do nothing.
  state_.reset();
}

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchChannelState> state)
    : state_(std::move(state)) {}

Received WatchReceiver::receive(TimePoint deadline) {
  std::unique_lock lock(state_->mutex);
  while (state_->queue.empty() && !state_->closed) {
    // A time-out stops the wait even when nothing arrived; the checks below then tell a message, a
    // close and a time-out apart.
    if (state_->ready.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  if (!state_->queue.empty()) {
    Received received{ReceiveStatus::message, std::move(state_->queue.front())};
    state_->queue.pop_front();
    return received;
  }
  return Received{state_->closed ? ReceiveStatus::closed : ReceiveStatus::timed_out, {}};
}

std::pair<WatchSender, WatchReceiver> make_watch_channel() {
  auto state = std::make_shared<detail::WatchChannelState>();
  return {WatchSender(state), WatchReceiver(state)};
}

}  // namespace quarvel
