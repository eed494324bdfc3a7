#pragma once
// The real agent program started inside the sandbox on a socket of its own,
// with its log collected in a file; stopped by its process id. Sandbox tests
// talk to it through ajanproto::Client.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ajanproto/istemci.h"
#include "ajanproto/kayitlar.h"
#include "metin/surec.h"

extern char** environ;

namespace kumtest {

class AjanSureci {
 public:
  // `ortam` entries override or add to this program's environment; `onek`
  // (an absolute program and its arguments) runs first and execs the agent,
  // which keeps the process id (for example unshare and a mount).
  explicit AjanSureci(std::string soket, std::map<std::string, std::string> ortam = {},
                      std::vector<std::string> onek = {})
      : soket_(std::move(soket)), gunluk_(soket_ + ".log") {
    ortam["AJAN_SOCKET"] = soket_;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (!ortam.count(s.substr(0, s.find('=')))) env.push_back(s);
    }
    for (auto& [k, v] : ortam) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    onek.push_back(std::string(NORVIK_DERLEME) + "/cmd/ajan/ajan");
    std::vector<char*> argv;
    for (auto& a : onek) argv.push_back(a.data());
    argv.push_back(nullptr);
    int log = ::open(gunluk_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(log);
    // Ready once the start line is logged (bounded: a broken start fails the tests).
    for (int i = 0; i < 500 && !Hazir(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~AjanSureci() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  AjanSureci(const AjanSureci&) = delete;
  AjanSureci& operator=(const AjanSureci&) = delete;

  bool Hazir() const { return Gunluk().find("ajan hazır: ") != std::string::npos; }
  const std::string& soket() const { return soket_; }
  pid_t pid() const { return pid_; }
  std::string Gunluk() const {
    std::ifstream f(gunluk_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::vector<std::string> GunlukSatirlari() const {
    std::vector<std::string> out;
    std::istringstream ss(Gunluk());
    for (std::string s; std::getline(ss, s);) out.push_back(s);
    return out;
  }
  ajanproto::CallSonucu Cagir(const ajanproto::Request& r) const {
    ajanproto::Client c{soket_, nullptr};
    return c.Call(r);
  }
  ajanproto::CallSonucu Cagir(const std::string& komut) const {
    ajanproto::Request r;
    r.Komut = komut;
    return Cagir(r);
  }

 private:
  std::string soket_;
  std::string gunluk_;
  pid_t pid_ = -1;
};

// The agent shared by the tests of this program, on the installed default socket.
inline AjanSureci& OrtakAjan() {
  static AjanSureci a("/run/norvik-ajan/ajan.sock");
  return a;
}

// A call's error text, "" when it went well.
inline std::string Cevap(const ajanproto::CallSonucu& c) { return c.hata ? *c.hata : std::string(); }

// Adds a PHP 8.2 site through the agent; the error text, "" when it went well.
inline std::string SiteEkle(const AjanSureci& a, int64_t id, const std::string& domain) {
  ajanproto::Request r;
  r.Komut = "site_ekle";
  r.SiteID = id;
  r.Domain = domain;
  r.PHP = "8.2";
  return Cevap(a.Cagir(r));
}

// Runs a program from an argument vector, optionally with standard input.
inline metin::KomutSonucu Calistir(std::vector<std::string> argv, std::optional<std::string> girdi = std::nullopt) {
  metin::Komut k;
  k.argv = std::move(argv);
  k.girdi = std::move(girdi);
  k.ciktiyi_ayir = true;
  return metin::Calistir(k);
}

}  // namespace kumtest
