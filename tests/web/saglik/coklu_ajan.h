/*
 * Listens on a Unix socket in a fresh temporary directory and passes each decoded request to a
 * callback given by the test. One thread accepts; each connection's thread reads up to a newline,
 * records the request and then sends what the callback returns. The request list is guarded by a
 * mutex, but the callback runs outside it, so several threads may be inside it at once.
 */
#pragma once
// A stand-in agent that answers every connection in a thread of its own, as
// the real agent does, so tests can see how many commands run at once.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ajanproto/istemci.h"
#include "ajanproto/kayitlar.h"

class CokluAjan {
 public:
  using Cevapci = std::function<std::optional<ajanproto::Response>(const ajanproto::Request&)>;

  explicit CokluAjan(Cevapci c) : cevapci_(std::move(c)) {
    char sablon[] = "/tmp/coklu-ajan-XXXXXX";
    dizin_ = ::mkdtemp(sablon);
    yol_ = dizin_ + "/ajan.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", yol_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    is_ = std::thread([this] { Dongu(); });
  }
  ~CokluAjan() {
    // The accept thread is joined first because it alone appends to isler_; only then can the list
    // be walked. The socket closes after that, so the loop never polls a closed descriptor.
    dur_ = true;
    is_.join();
    for (auto& t : isler_) t.join();
    ::close(fd_);
    std::filesystem::remove_all(dizin_);
  }
  const std::string& Yol() const { return yol_; }
  std::vector<ajanproto::Request> Istekler() {
    std::lock_guard l(mu_);
    return istekler_;
  }
  int Say(const std::string& komut) {
    std::lock_guard l(mu_);
    int n = 0;
    for (auto& i : istekler_) n += i.Komut == komut;
    return n;
  }

 private:
  void Dongu() {
    while (!dur_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit bounds how long an idle loop takes to notice dur_.
      if (::poll(&p, 1, 20) <= 0) continue;
      int b = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (b < 0) continue;
      isler_.emplace_back([this, b] { Hizmet(b); });
    }
  }
  void Hizmet(int b) {
    std::string veri;
    char tampon[4096];
    for (;;) {
      ssize_t n = ::recv(b, tampon, sizeof tampon, 0);
      if (n <= 0) break;
      veri.append(tampon, size_t(n));
      if (veri.find('\n') != std::string::npos) break;
    }
    try {
      auto istek = ajanproto::IstekCoz(veri);
      {
        std::lock_guard l(mu_);
        istekler_.push_back(istek);
      }
      // The request is already recorded here, so a test can count it while its answer is pending.
      // An empty optional closes the connection without a reply.
      if (auto c = cevapci_(istek)) (void)ajanproto::WriteResponse(b, *c);
    } catch (const std::exception&) {
    }
    ::close(b);
  }

  Cevapci cevapci_;
  std::string dizin_, yol_;
  int fd_ = -1;
  std::atomic<bool> dur_{false};
  std::thread is_;
  std::list<std::thread> isler_;
  std::mutex mu_;
  std::vector<ajanproto::Request> istekler_;
};
