#pragma once
// A real dnsmasq on a free loopback port for one test, serving the records
// given as its options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

// A bound loopback UDP socket nobody reads: a zone forwarded to it
// ("--server=/zone/" + Adres()) never answers.
class SessizSunucu {
 public:
  SessizSunucu() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  // dnsmasq's server form: address#port.
  std::string Adres() const { return "127.0.0.1#" + std::to_string(port_); }

 private:
  metin::Fd fd_;
  uint16_t port_ = 0;
};

// Whether the dnsmasq at pid serves on its UDP port, waiting up to the
// deadline. The question is a name only this instance holds (ad), so an
// answer from another server that got the same port cannot pass. False at
// once if it has exited (its TCP port was taken: it fails to bind and quits).
inline bool DnsmasqHazir(pid_t pid, uint16_t port, const std::string& ad,
                         std::chrono::steady_clock::time_point son) {
  std::string sorgu = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t i = 0;
  while (i <= ad.size()) {
    size_t k = ad.find('.', i);
    if (k == std::string::npos) k = ad.size();
    sorgu += char(k - i);
    sorgu += ad.substr(i, k - i);
    i = k + 1;
  }
  sorgu += std::string{0, 0, 16, 0, 1};  // root, TXT, IN
  metin::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in h{};
  h.sin_family = AF_INET;
  h.sin_port = htons(port);
  h.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&h), sizeof h) != 0) return false;
  while (std::chrono::steady_clock::now() < son) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) return false;
    if (::send(s.get(), sorgu.data(), sorgu.size(), 0) == ssize_t(sorgu.size())) {
      pollfd p{s.get(), POLLIN, 0};
      if (::poll(&p, 1, 200) == 1) {
        unsigned char cevap[512];
        ssize_t n = ::recv(s.get(), cevap, sizeof cevap, 0);
        // Our id, no error, at least one answer.
        if (n >= 12 && cevap[0] == 0x12 && cevap[1] == 0x34 && (cevap[3] & 0x0f) == 0 &&
            (cevap[6] != 0 || cevap[7] != 0))
          return true;
      }
    } else {
      // Refused before it bound: the error shows on the next send.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

// Starts dnsmasq with the given options on a free loopback port and waits
// until it answers, on a fresh port if the first was taken. The pid is 0
// when it never came up. gunluk: its log file (with "--log-queries" among the
// options, the queries it was asked).
inline pid_t DnsmasqBaslat(const std::vector<std::string>& secenekler, uint16_t& port,
                           const std::string& gunluk = "/dev/null") {
  std::string yol = ::access("/usr/sbin/dnsmasq", X_OK) == 0 ? "/usr/sbin/dnsmasq" : "dnsmasq";
  auto son = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int deneme = 0; deneme < 5 && std::chrono::steady_clock::now() < son; ++deneme) {
    port = BosPort();
    const std::string yoklama =
        "h" + std::to_string(::getpid()) + "-" + std::to_string(port) + "-" + std::to_string(deneme) + ".hazir.invalid";
    std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port), "--pid-file", "--user=root",
                                     "--log-facility=" + gunluk, "--txt-record=" + yoklama + ",hazir"};
    argv.insert(argv.end(), secenekler.begin(), secenekler.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, yol.c_str(), nullptr, nullptr, a.data(), environ) != 0) return 0;
    if (DnsmasqHazir(pid, port, yoklama, son)) return pid;
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
  }
  return 0;
}

class Dnsmasq {
 public:
  explicit Dnsmasq(const std::vector<std::string>& kayitlar, const std::string& gunluk = "/dev/null") {
    pid_ = DnsmasqBaslat(kayitlar, port_, gunluk);
  }
  ~Dnsmasq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;
  uint16_t Port() const { return port_; }
  bool Calisiyor() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};

}  // namespace web
