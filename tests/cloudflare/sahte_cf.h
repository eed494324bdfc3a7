/*
 * Ties a Python child process to the lifetime of a SahteCF object. The constructor spawns it,
 * waits for the port number to appear in a file in a private temporary directory, and only then
 * can send the fixture. Tests give Taban() to the client under test, while the control methods
 * reach the same process through Istek, so both see the same records. The destructor stops the
 * process before removing the directory.
 */
#pragma once
// Starts the Cloudflare stand-in (sahte_cf.py) on a free loopback port for one
// test, and talks to its control paths: the fixture, the faults and the log.
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

class SahteCF {
 public:
  using json = nlohmann::ordered_json;

  explicit SahteCF(const json& durum = json::object(), std::vector<std::string> ek = {}) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char sablon[] = "/tmp/sahte-cf-XXXXXX";
    dizin_ = ::mkdtemp(sablon);
    std::string pd = dizin_ + "/port";
    std::vector<std::string> argv = {"python3", std::string(NORVIK_KAYNAK) + "/tests/cloudflare/sahte_cf.py",
                                     "--port-dosyasi", pd};
    argv.insert(argv.end(), ek.begin(), ek.end());
    // These pointers refer into the strings of argv, which must not change before the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, a.data(), environ) != 0)
      throw std::runtime_error("sahte_cf başlatılamadı");
    // Waits at most 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(pd); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(pd);
    f >> port_;
    // port_ stays 0 when the file is missing or holds no number, so this covers a timeout as well.
    if (port_ == 0) throw std::runtime_error("sahte_cf portu okunamadı");
    if (!durum.empty()) Durum(durum);
  }
  ~SahteCF() {
    // A pid of 0 would make kill signal the whole process group. waitpid then reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    std::filesystem::remove_all(dizin_);
  }
  int Port() const { return port_; }
  std::string Taban() const { return "http://127.0.0.1:" + std::to_string(port_) + "/client/v4"; }

  void Durum(const json& d) { Istek("POST", "/_sahte/durum", d.dump()); }
  json Oku() { return json::parse(Istek("GET", "/_sahte/durum", "")); }
  json Gunluk() { return json::parse(Istek("GET", "/_sahte/gunluk", "")); }
  void GunlukSil() { Istek("DELETE", "/_sahte/gunluk", ""); }
  // A fault for every request whose path (after /client/v4) starts with yol.
  void Hata(const json& h) { Istek("POST", "/_sahte/hata", h.dump()); }
  void HataSil() { Istek("DELETE", "/_sahte/hata", ""); }
  // "METHOD path" of each logged request.
  std::vector<std::string> Cagrilar() {
    std::vector<std::string> o;
    for (auto& g : Gunluk()) o.push_back(g["method"].get<std::string>() + " " + g["path"].get<std::string>());
    return o;
  }
  // An unknown zone yields null, for which empty() is true.
  json Kayitlar(const std::string& zone) { return Oku()["records"][zone]; }

 private:
  // libcurl may call this several times for one response; returning a different count would abort
  // the transfer.
  static size_t Yaz(char* p, size_t b, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, b * n);
    return b * n;
  }
  std::string Istek(const std::string& yontem, const std::string& yol, const std::string& govde) {
    CURL* c = curl_easy_init();
    std::string out;
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + yol;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, yontem.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (yontem != "GET") {
      // libcurl keeps only the pointer, so govde must live until the transfer ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, govde.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(govde.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Yaz);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    CURLcode r = curl_easy_perform(c);
    curl_easy_cleanup(c);
    // Only transport failures throw; an HTTP error status still returns its body.
    if (r != CURLE_OK) throw std::runtime_error("sahte_cf denetimi: " + std::string(curl_easy_strerror(r)));
    return out;
  }
  std::string dizin_;
  pid_t pid_ = 0;
  int port_ = 0;
};
