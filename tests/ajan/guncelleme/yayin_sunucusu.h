/*
 * Keeps a Python server running as a child process for the lifetime of one object, while tests
 * change what it serves by writing files. The constructor returns after the server has written its
 * port file, so adres() can be used at once. Koy and Sil act directly on the served folder, and
 * Istekler reads the request log kept beside it.
 */
#pragma once
// The local release-server stand-in (yayin_sunucusu.py) over a scratch
// folder: started on a free loopback port, stopped by its process id.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace guncellemetest {

class YayinSunucusu {
 public:
  YayinSunucusu() {
    char ad[] = "/tmp/yayin-sunucusu-XXXXXX";
    kok_ = ::mkdtemp(ad);
    std::filesystem::create_directories(klasor());
    std::string betik = std::string(NORVIK_KAYNAK) + "/tests/ajan/guncelleme/yayin_sunucusu.py";
    std::string port_dosyasi = kok_ + "/port";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("python3", "python3", betik.c_str(), klasor().c_str(), port_dosyasi.c_str(), nullptr);
      ::_exit(127);
    }
    // Waits about 5 seconds at most; without the file port_ stays 0.
    for (int i = 0; i < 500 && !std::filesystem::exists(port_dosyasi); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream(port_dosyasi) >> port_;
  }
  ~YayinSunucusu() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process it may reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    std::error_code e;
    std::filesystem::remove_all(kok_, e);
  }
  // A copy would stop the same process and delete the same folder twice.
  YayinSunucusu(const YayinSunucusu&) = delete;
  YayinSunucusu& operator=(const YayinSunucusu&) = delete;

  std::string klasor() const { return kok_ + "/dosyalar"; }
  std::string adres() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Koy(const std::string& ad, const std::string& icerik) const {
    std::ofstream(klasor() + "/" + ad, std::ios::binary | std::ios::trunc) << icerik;
  }
  void Sil(const std::string& ad) const { std::filesystem::remove(klasor() + "/" + ad); }
  std::string Istekler() const {
    std::ifstream f(kok_ + "/istekler.log");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string kok_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace guncellemetest
