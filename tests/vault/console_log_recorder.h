// An application handle for tests: records every event it is handed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "vault/console_log.h"

namespace quarvel::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // compact JSON
  std::chrono::steady_clock::time_point at;
};

class RecordingSink final : public EventSink {
 public:
  // The event is appended under the mutex, and waiters are notified only after the lock is
  // released. Each waiter then rechecks its count in wait_for. emit always reports success.
  std::expected<void, std::string> emit(std::string_view event,
                                        const json::Value& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(
          {std::string(event), json::to_compact(payload), std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
    return {};
  }

  // Returns a copy, so callers can iterate without holding the mutex while emit keeps appending.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name ? 1 : 0;
    return n;
  }

  /// Waits until `n` events named `name` have arrived, or `limit` has passed.
  bool wait_for(std::string_view name, std::size_t n,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    // The predicate recounts matching events on every wake-up. It returns true once n have arrived
    // and false if limit passes first. With n of 0 it returns true at once.
    return changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) seen += e.name == name ? 1 : 0;
      return seen >= n;
    });
  }

 private:
  // Both members are mutable so the const readers can lock and wait. events_ keeps arrival order
  // and is read or written only under mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace quarvel::testing
