#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

// A queue without buffer: Send waits until a receiver has taken the value,
// so a value is handed over, never left lying in between.
template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands value to a receiver and returns once it has been taken. Returns
  // false, dropping the value, when the channel is or gets closed first.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    space_.wait(lock, [&] { return closed_ || !slot_.has_value(); });
    if (closed_) return false;
    slot_.emplace(std::move(value));
    const uint64_t ticket = ++offered_;
    ready_.notify_one();
    // Only the sender whose value is in the slot waits here.
    taken_cv_.wait(lock, [&] { return taken_ >= ticket || closed_; });
    if (taken_ >= ticket) return true;
    slot_.reset();  // closed before anybody took it
    return false;
  }

  // Waits for a value; nullopt once the channel is closed.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || slot_.has_value(); });
    if (!slot_.has_value()) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++taken_;
    taken_cv_.notify_one();
    space_.notify_one();
    return value;
  }

  // Wakes every waiting sender and receiver; later calls fail at once.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    space_.notify_all();
    ready_.notify_all();
    taken_cv_.notify_all();
  }

 private:
  // One waiter is woken per event: with many senders waiting (one per task
  // of a pass), waking all of them for every hand-over costs a lot.
  std::mutex mu_;
  std::condition_variable space_;     // the slot became free
  std::condition_variable ready_;     // a value is in the slot
  std::condition_variable taken_cv_;  // the value in the slot was taken
  std::optional<T> slot_;
  uint64_t offered_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace platform
