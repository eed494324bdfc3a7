#pragma once
// A real dnsmasq on a free loopback port for one test, serving the records
// given as its options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "metin/fd.h"

extern char** environ;

namespace web {

inline uint16_t BosPort() {
  metin::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

class Dnsmasq {
 public:
  explicit Dnsmasq(std::vector<std::string> kayitlar) {
    port_ = BosPort();
    std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port_), "--pid-file", "--user=root",
                                     "--log-facility=/dev/null"};
    argv.insert(argv.end(), kayitlar.begin(), kayitlar.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::string yol = ::access("/usr/sbin/dnsmasq", X_OK) == 0 ? "/usr/sbin/dnsmasq" : "dnsmasq";
    if (posix_spawnp(&pid_, yol.c_str(), nullptr, nullptr, a.data(), environ) != 0) pid_ = 0;
    // Ready once it answers on TCP.
    for (int i = 0; i < 300; ++i) {
      metin::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in h{};
      h.sin_family = AF_INET;
      h.sin_port = htons(port_);
      h.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(s.get(), reinterpret_cast<sockaddr*>(&h), sizeof h) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Dnsmasq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  uint16_t Port() const { return port_; }
  bool Calisiyor() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};


}  // namespace web
