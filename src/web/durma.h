#pragma once
// The panel's run context as background tasks see it: it ends once, on SIGINT
// or SIGTERM, and every wait on it ends with it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace web {

class Durma {
 public:
  // Waits for the period; false when the stop came first (or had come).
  bool Bekle(std::chrono::milliseconds sure) {
    std::unique_lock l(mu_);
    return !cv_.wait_for(l, sure, [this] { return durdu_; });
  }
  bool Durdu() {
    std::lock_guard l(mu_);
    return durdu_;
  }
  void Durdur() {
    std::lock_guard l(mu_);
    durdu_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool durdu_ = false;
};

}  // namespace web
