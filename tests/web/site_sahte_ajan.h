#pragma once
// A stand-in agent on a Unix socket for the site pages' tests: every
// connection is one request, answered by the test's function. A function that
// returns nullopt closes the connection without an answer (an agent that died
// mid-command). With eszamanli every connection is answered in a thread of its
// own, as the real agent does, so tests can see how many commands run at once.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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

class SahteAjan {
 public:
  using Cevapci = std::function<std::optional<ajanproto::Response>(const ajanproto::Request&)>;

  explicit SahteAjan(Cevapci c, bool eszamanli = false) : cevapci_(std::move(c)), eszamanli_(eszamanli) {
    char sablon[] = "/tmp/sahte-ajan-XXXXXX";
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
  ~SahteAjan() {
    dur_ = true;
    is_.join();
    for (auto& t : isler_) t.join();
    ::close(fd_);
    std::filesystem::remove_all(dizin_);
  }
  const std::string& Yol() const { return yol_; }
  std::vector<std::string> Komutlar() {
    std::lock_guard l(mu_);
    return komutlar_;
  }
  std::vector<ajanproto::Request> Istekler() {
    std::lock_guard l(mu_);
    return istekler_;
  }
  int Say(const std::string& komut) {
    std::lock_guard l(mu_);
    int n = 0;
    for (auto& k : komutlar_) n += k == komut;
    return n;
  }
  void Degistir(Cevapci c) {
    std::lock_guard l(mu_);
    cevapci_ = std::move(c);
  }

 private:
  void Dongu() {
    while (!dur_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int b = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (b < 0) continue;
      if (eszamanli_) isler_.emplace_back([this, b] { Hizmet(b); });
      else Hizmet(b);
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
    std::optional<ajanproto::Response> cevap;
    try {
      auto istek = ajanproto::IstekCoz(veri);
      Cevapci c;
      {
        std::lock_guard l(mu_);
        komutlar_.push_back(istek.Komut);
        istekler_.push_back(istek);
        c = cevapci_;
      }
      cevap = c(istek);
    } catch (const std::exception&) {
    }
    // A passed file travels beside the answer, as the agent sends it.
    if (cevap) (void)ajanproto::WriteResponse(b, *cevap);
    ::close(b);
  }

  Cevapci cevapci_;
  bool eszamanli_;
  std::list<std::thread> isler_;
  std::string dizin_, yol_;
  int fd_ = -1;
  std::atomic<bool> dur_{false};
  std::thread is_;
  std::mutex mu_;
  std::vector<std::string> komutlar_;
  std::vector<ajanproto::Request> istekler_;
};

// Answers bilgi with PHP 8.2 and 8.3 and HTTP port 8080, accepts every other command.
inline std::optional<ajanproto::Response> KabulEdenAjan(const ajanproto::Request& q) {
  ajanproto::Response r;
  r.OK = true;
  if (q.Komut == "bilgi") {
    r.PHPSurumleri = {"8.2", "8.3"};
    r.HTTPPort = 8080;
    r.HTTPSPort = 8443;
  }
  return r;
}
