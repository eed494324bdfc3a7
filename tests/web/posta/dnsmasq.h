#pragma once
// A dnsmasq on a free loopback port serving the records a test lists (its own
// option lines: --mx-host=..., --txt-record=...), with one zone `sessiz.test`
// forwarded to a UDP socket nobody answers. Stopped by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "metin/fd.h"

extern char** environ;

class PostaDNSSunucusu {
 public:
  explicit PostaDNSSunucusu(const std::vector<std::string>& kayitlar) {
    sessiz_ = metin::Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sessiz_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(sessiz_.get(), reinterpret_cast<sockaddr*>(&a), &n);
    port_ = BosPort();
    std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port_), "--pid-file", "--user=root",
                                     "--log-facility=/dev/null", "--local=/test/",
                                     "--server=/sessiz.test/127.0.0.1#" + std::to_string(ntohs(a.sin_port))};
    argv.insert(argv.end(), kayitlar.begin(), kayitlar.end());
    std::vector<char*> v;
    for (auto& s : argv) v.push_back(s.data());
    v.push_back(nullptr);
    std::string yol = ::access("/usr/sbin/dnsmasq", X_OK) == 0 ? "/usr/sbin/dnsmasq" : "dnsmasq";
    if (posix_spawnp(&pid_, yol.c_str(), nullptr, nullptr, v.data(), environ) != 0) pid_ = 0;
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
  ~PostaDNSSunucusu() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  uint16_t Port() const { return port_; }
  bool Calisiyor() const { return pid_ > 0; }

 private:
  static uint16_t BosPort() {
    metin::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  metin::Fd sessiz_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
};
