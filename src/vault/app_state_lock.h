// A value behind a mutex that refuses to be used again once a failure
// escaped while it was locked: the value may be half-changed, so a later
// attempt to lock it ends the process instead of working on it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace quarvel {

template <typename T>
class Guarded {
 public:
  /// `name` is what the fatal message calls this lock.
  template <typename... Args>
  explicit Guarded(std::string_view name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  /// Holds the lock for its lifetime. Destroyed by an exception that
  /// unwinds through it, it marks the lock poisoned.
  class Lock {
   public:
    explicit Lock(const Guarded& owner)
        : owner_(owner), lock_(owner.mutex_), uncaught_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) owner_.die();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (std::uncaught_exceptions() > uncaught_) owner_.poisoned_ = true;
    }

    T& operator*() const { return owner_.value_; }
    T* operator->() const { return &owner_.value_; }

   private:
    const Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  /// Waits for the lock. Ends the process when the lock is poisoned. Locking
  /// is no change of the owner, so it works on a const one (like a mutex).
  [[nodiscard]] Lock lock() const { return Lock(*this); }

 private:
  [[noreturn]] void die() const {
    std::fprintf(stderr,
                 "quarvel: the %.*s lock is poisoned: a failure escaped while it was held\n",
                 static_cast<int>(name_.size()), name_.data());
    std::fflush(stderr);
    std::abort();
  }

  std::string_view name_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable T value_;
};

}  // namespace quarvel
