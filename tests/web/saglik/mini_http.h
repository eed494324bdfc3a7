/*
 * Accepts connections in one thread and serves each in another, which reads the request, splits it
 * into a MiniIstek, stores it and sends back the callback's text unchanged. The counter goes up at
 * accept, the request list only after reading, so the two can differ for a moment. Destruction
 * stops the accept loop first and then waits for the connection threads still running.
 */
#pragma once
// A small HTTP/1.1 server on a free loopback port for the health tests: every
// connection is one request, answered in a thread of its own by the test's
// function with a raw answer text. It records what it was asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MiniIstek {
  std::string yontem, yol, host, govde, ham;
};

class MiniHTTP {
 public:
  using Cevapci = std::function<std::string(const MiniIstek&)>;

  explicit MiniHTTP(Cevapci c) : cevapci_(std::move(c)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int bir = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &bir, sizeof bir);
    // The zeroed port makes the kernel pick a free one at bind, and getsockname then reads back
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 64);
    is_ = std::thread([this] { Dongu(); });
  }
  ~MiniHTTP() {
    dur_ = true;
    is_.join();
    for (auto& t : isler_) t.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::vector<MiniIstek> Istekler() {
    std::lock_guard l(mu_);
    return istekler_;
  }
  int Baglanti() const { return baglanti_; }

  // Header lines are given without their line ends. Cevap(200, {}, "ok") yields a status line,
  // Content-Length: 2, Connection: close, a blank line and "ok".
  static std::string Cevap(int durum, const std::vector<std::string>& basliklar, const std::string& govde = "") {
    std::string s = "HTTP/1.1 " + std::to_string(durum) + " X\r\n";
    for (auto& b : basliklar) s += b + "\r\n";
    s += "Content-Length: " + std::to_string(govde.size()) + "\r\nConnection: close\r\n\r\n" + govde;
    return s;
  }

 private:
  void Dongu() {
    while (!dur_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int b = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (b < 0) continue;
      ++baglanti_;
      isler_.emplace_back([this, b] { Hizmet(b); });
    }
  }
  void Hizmet(int b) {
    {
      std::string veri;
      char t[4096];
      size_t bas_son = std::string::npos;
      size_t uzunluk = 0;
      for (;;) {
        pollfd q{b, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(b, t, sizeof t, 0);
        if (n <= 0) break;
        veri.append(t, size_t(n));
        if (bas_son == std::string::npos && (bas_son = veri.find("\r\n\r\n")) != std::string::npos) {
          // The match must lie before the blank line, or body text could pass for a header. The
          // name is matched in exactly this spelling; without it the body length stays 0.
          auto cl = veri.find("Content-Length: ");
          if (cl != std::string::npos && cl < bas_son) uzunluk = std::stoul(veri.substr(cl + 16));
        }
        // With the blank line at offset 50 and a length of 5, reading ends at 59 bytes.
        if (bas_son != std::string::npos && veri.size() >= bas_son + 4 + uzunluk) break;
      }
      MiniIstek i;
      i.ham = veri;
      auto sp1 = veri.find(' '), sp2 = veri.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) {
        i.yontem = veri.substr(0, sp1);
        i.yol = veri.substr(sp1 + 1, sp2 - sp1 - 1);
      }
      auto h = veri.find("\r\nHost: ");
      if (h != std::string::npos) i.host = veri.substr(h + 8, veri.find("\r\n", h + 8) - h - 8);
      if (bas_son != std::string::npos) i.govde = veri.substr(bas_son + 4);
      // The callback is copied under the lock and called outside it, so a slow answer does not
      // hold up other connections or Istekler().
      Cevapci c;
      {
        std::lock_guard l(mu_);
        istekler_.push_back(i);
        c = cevapci_;
      }
      std::string cevap = c(i);
      size_t gonderilen = 0;
      while (gonderilen < cevap.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has
        // hung up into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(b, cevap.data() + gonderilen, cevap.size() - gonderilen, MSG_NOSIGNAL);
        if (n <= 0) break;
        gonderilen += size_t(n);
      }
      ::close(b);
    }
  }

  Cevapci cevapci_;
  std::list<std::thread> isler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> dur_{false};
  std::atomic<int> baglanti_{0};
  std::thread is_;
  std::mutex mu_;
  std::vector<MiniIstek> istekler_;
};
