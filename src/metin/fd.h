#pragma once
// Owns one file descriptor; closes it once.
#include <errno.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace metin {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Kapat();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Kapat(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Birak() { return std::exchange(fd_, -1); }
  // Closes now; returns close's result (0 when there was nothing to close).
  int Kapat() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Writes all of v, across short writes and interruptions; false on an error.
inline bool HepsiniYaz(int fd, std::string_view v) {
  while (!v.empty()) {
    ssize_t w = ::write(fd, v.data(), v.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    v.remove_prefix(size_t(w));
  }
  return true;
}

}  // namespace metin
