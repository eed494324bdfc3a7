#pragma once
// A caller's deadline and cancellation, handed down to slow outside calls
// (HTTP APIs, DNS lookups) so that each bounds itself by what is left.
#include <atomic>
#include <chrono>
#include <memory>

namespace metin {

class Baglam {
 public:
  using Saat = std::chrono::steady_clock;

  // No deadline, never cancelled.
  Baglam() = default;
  static Baglam Sureli(std::chrono::milliseconds sure) {
    Baglam b;
    b.son_ = Saat::now() + sure;
    return b;
  }
  // A child that ends at the earlier of the parent's deadline and now + sure;
  // it shares the parent's cancellation.
  Baglam Sinirla(std::chrono::milliseconds sure) const {
    Baglam b = *this;
    auto yeni = Saat::now() + sure;
    if (yeni < b.son_) b.son_ = yeni;
    return b;
  }
  // A child that can be cancelled on its own (and also ends with the parent).
  Baglam Iptalli() const {
    Baglam b = *this;
    b.ust_ = iptal_;
    b.iptal_ = std::make_shared<std::atomic<bool>>(false);
    return b;
  }
  void Iptal() const {
    if (iptal_) iptal_->store(true);
  }
  bool Iptal_edildi() const { return (iptal_ && iptal_->load()) || (ust_ && ust_->load()); }
  bool Bitti() const { return Iptal_edildi() || Saat::now() >= son_; }
  // Time left, zero when over; a large value without a deadline.
  std::chrono::milliseconds Kalan() const {
    if (Iptal_edildi()) return std::chrono::milliseconds(0);
    if (son_ == Saat::time_point::max()) return std::chrono::hours(24 * 365);
    auto k = std::chrono::duration_cast<std::chrono::milliseconds>(son_ - Saat::now());
    return k.count() < 0 ? std::chrono::milliseconds(0) : k;
  }

 private:
  Saat::time_point son_ = Saat::time_point::max();
  std::shared_ptr<std::atomic<bool>> iptal_;
  std::shared_ptr<std::atomic<bool>> ust_;
};

}  // namespace metin
