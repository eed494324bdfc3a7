#pragma once
// Whole reads and writes on a descriptor, for the stand-in peers of the
// protocol tests and benchmarks.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace soketyardim {

// Reads until the end of the stream (or an error).
inline std::string HepsiniOku(int fd) {
  std::string s;
  char b[65536];
  ssize_t n;
  while ((n = ::read(fd, b, sizeof(b))) > 0) s.append(b, static_cast<size_t>(n));
  return s;
}

// Sends everything, stopping quietly when the peer has gone.
inline void HepsiniYaz(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace soketyardim
