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
#include "web/dnsmasq.h"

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
    std::vector<std::string> secenekler = {
        "--local=/test/", "--server=/sessiz.test/127.0.0.1#" + std::to_string(ntohs(a.sin_port))};
    secenekler.insert(secenekler.end(), kayitlar.begin(), kayitlar.end());
    pid_ = web::DnsmasqBaslat(secenekler, port_);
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
  metin::Fd sessiz_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
};
