/*
 * Starts a panel process with its own folder, database, port and log, and talks to it as a browser
 * would. PanelSureci fills the database as the calling user, hands the files to the panel user,
 * then forks and executes the program; its cookies and port feed HamIstek, which returns a bare
 * status and headers, and WSIstemci, which keeps a terminal connection open. The /proc helpers
 * look at the same processes from outside, so a test can compare what the connection says with
 * what still runs. Nothing here runs in the background: waiting means polling with Bekle or
 * turning the client's io_context by hand.
 */
#pragma once
// The real panel program inside the sandbox, run as the panel user on a free
// loopback port with a database of its own, plus the clients the terminal
// tests speak to it with: raw HTTP handshakes and a WebSocket client.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "db/db.h"

namespace kumweb {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

inline std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads the choice
// back. The socket is closed again because the panel has to bind that number itself.
inline int BosPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// One line of /proc/<pid>/stat: state, parent and session.
struct SurecBilgi {
  // The state letter as the kernel writes it; the helpers below filter on 'Z' (ended but not yet
  // reaped) and 'X' (dead).
  char durum = 0;
  long ebeveyn = 0, oturum = 0;
  // The name without its parentheses. The kernel cuts it to 15 characters, so compare with short
  // names such as "sleep".
  std::string ad;
};
inline std::map<long, SurecBilgi> Surecler() {
  std::map<long, SurecBilgi> m;
  for (auto& g : fs::directory_iterator("/proc")) {
    char* son;
    long pid = std::strtol(g.path().filename().c_str(), &son, 10);
    // Entries such as "self" leave unparsed characters behind and are skipped; only wholly numeric
    // names are processes.
    if (*son || pid <= 0) continue;
    std::string s = Oku(g.path().string() + "/stat");
    // A program name may itself hold spaces and parentheses, so the name runs from the first '('
    // to the last ')'. From "42 (a) b) S 1 42 42" this takes the name "a) b" and leaves " S 1 42
    // 42" for the fields.
    size_t a = s.find('('), k = s.rfind(')');
    // A process that ended after the folder was listed gives an empty text, has no parentheses and
    // is left out.
    if (a == std::string::npos || k == std::string::npos) continue;
    SurecBilgi b;
    b.ad = s.substr(a + 1, k - a - 1);
    // Read only to step over the process group, which stands between parent and session.
    long grup;
    std::istringstream ss(s.substr(k + 1));
    if (ss >> b.durum >> b.ebeveyn >> grup >> b.oturum) m[pid] = b;
  }
  return m;
}
// Live (not zombie) processes of a session.
inline std::vector<long> OturumSurecleri(long sid) {
  std::vector<long> v;
  for (auto& [pid, b] : Surecler())
    if (b.oturum == sid && b.durum != 'Z' && b.durum != 'X') v.push_back(pid);
  return v;
}
inline std::vector<long> Cocuklar(long ebeveyn) {
  std::vector<long> v;
  for (auto& [pid, b] : Surecler())
    if (b.ebeveyn == ebeveyn && b.durum != 'Z') v.push_back(pid);
  return v;
}
// Descriptors of the process that point at a pseudo-terminal's controlling side.
inline int PtyTanimlayicilari(long pid) {
  int n = 0;
  std::error_code ec;
  // With the error code, a process that is already gone gives an empty loop and so a count of 0
  // instead of an exception.
  for (auto& g : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto hedef = fs::read_symlink(g.path(), ec);
    // A descriptor may close between listing and reading, hence the check of ec. The shell's side
    // appears as /dev/pts/<number> and does not match.
    if (!ec && (hedef == "/dev/ptmx" || hedef.string().rfind("/dev/pts/ptmx", 0) == 0)) ++n;
  }
  return n;
}

template <class F>
bool Bekle(F kosul, std::chrono::milliseconds sure) {
  // The condition is tested before the clock, so it runs at least once even with a time of zero,
  // and a last test follows the final sleep.
  auto son = std::chrono::steady_clock::now() + sure;
  for (;;) {
    if (kosul()) return true;
    if (std::chrono::steady_clock::now() > son) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Owns one child process and its folder. The constructor prepares the data and calls Baslat; the
// destructor stops the child first and then removes the folder it was working in. Copying is off
// because two owners would stop the same process and delete the same folder.
class PanelSureci {
 public:
  // A fresh database with one administrator and two sessions (full and
  // password stage); `hazirla` may add rows before the panel starts.
  explicit PanelSureci(std::map<std::string, std::string> ortam = {},
                       const std::function<void(db::DB&)>& hazirla = nullptr) {
    char sablon[] = "/run/web-kum-XXXXXX";
    dizin_ = ::mkdtemp(sablon);
    passwd* pw = ::getpwnam("norvik-panel");
    if (!pw) throw std::runtime_error("norvik-panel kullanıcısı yok");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    {
      // The inner block ends this database handle before ownership changes and before the panel
      // opens the same file.
      auto d = db::DB::Open(dizin_ + "/panel.db");
      auth::CreateUser(*d, "yonetici", "kum-parola-12345");
      auto u = auth::UserByName(*d, "yonetici");
      tam_ = auth::NewSession(*d, u.ID, auth::StageTam).token;
      parola_ = auth::NewSession(*d, u.ID, auth::StageParola).token;
      if (hazirla) hazirla(*d);
    }
    // mkdtemp makes the folder for its creator alone, so without these calls the panel user could
    // neither enter it nor write the database. The iterator does not yield the top folder, which
    // therefore gets a call of its own.
    for (auto& g : fs::recursive_directory_iterator(dizin_)) ::chown(g.path().c_str(), uid_, gid_);
    ::chown(dizin_.c_str(), uid_, gid_);
    Baslat(std::move(ortam));
  }
  ~PanelSureci() {
    Durdur();
    std::error_code ec;
    fs::remove_all(dizin_, ec);
  }
  PanelSureci(const PanelSureci&) = delete;
  PanelSureci& operator=(const PanelSureci&) = delete;

  void Baslat(std::map<std::string, std::string> ortam) {
    port_ = BosPort();
    const char* p = std::getenv("WEB_KUM_PANEL");
    std::string program = p && *p ? p : std::string(NORVIK_DERLEME) + "/cmd/panel/panel";
    std::map<std::string, std::string> e = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                            {"HOME", dizin_},
                                            {"SHELL", "/bin/bash"},
                                            {"TERM", "dumb"},
                                            {"PANEL_DB", dizin_ + "/panel.db"},
                                            {"PANEL_LISTEN", "127.0.0.1:" + std::to_string(port_)},
                                            {"PANEL_SUNUCU_IP", "127.0.0.1"},
                                            {"PANEL_AJAN_SOCKET", "/run/norvik-ajan/ajan.sock"}};
    for (auto& [k, v] : ortam) {
      // An empty value removes a default: {"SHELL", ""} starts the panel with no SHELL at all,
      // while {"SHELL", "/x"} replaces it.
      if (v.empty()) e.erase(k);
      else e[k] = v;
    }
    std::vector<std::string> env;
    for (auto& [k, v] : e) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not change from here until execve.
    // Building it all before the fork also spares the child any allocation.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string ad = "panel", komut = "serve";
    char* argv[] = {ad.data(), komut.data(), nullptr};
    // Opened before the fork, while the caller's rights still apply. Append mode lets a test note
    // the log's size and later read only what was added. The copies dup2 makes lose the
    // close-on-exec flag, so outputs 1 and 2 survive execve.
    int log = ::open(Gunluk_yolu().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log, 2);
      ::dup2(log, 1);
      int n = ::open("/dev/null", O_RDONLY);
      ::dup2(n, 0);
      // The order matters: once setuid has given up root, the groups could no longer be changed.
      // Any failure ends the child rather than running the panel with the wrong identity.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
      if (::chdir(dizin_.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(log);
    // A panel that dies early ends the wait at once instead of using up the 10 seconds. The
    // outcome is not reported, so callers ask Hazir themselves.
    Bekle([&] { return Hazir() || !Yasiyor(); }, 10s);
  }

  bool Hazir() const {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }
  bool Yasiyor() {
    if (pid_ <= 0) return false;
    int st;
    // Asking also reaps the ended child. Setting pid_ to -1 then keeps Durdur from signalling a
    // number the kernel may have given to another process.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // SIGTERM, then waits; returns how long the panel took to end.
  std::chrono::milliseconds Durdur(std::chrono::milliseconds en_cok = 20s) {
    auto bas = std::chrono::steady_clock::now();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Past the limit the child is killed and reaped with a blocking wait, so no child remains on
      // return. A second call, such as the destructor's after a test's own, finds pid_ at -1 and
      // returns almost at once.
      if (!Bekle([&] { return !Yasiyor(); }, en_cok)) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
      }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - bas);
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dizin() const { return dizin_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string TamCerez() const { return "panel_oturum=" + tam_; }
  std::string ParolaCerez() const { return "panel_oturum=" + parola_; }
  std::string Gunluk_yolu() const { return dizin_ + "/panel.log"; }
  std::string Gunluk() const { return Oku(Gunluk_yolu()); }

 private:
  std::string dizin_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string tam_, parola_;
};

// One HTTP request written by hand; the answer's status line and headers.
struct HamCevap {
  // Stays 0 when the connection fails or no HTTP/1.1 status line arrives.
  int kod = 0;
  std::string basliklar;
};
inline HamCevap HamIstek(int port, const std::string& istek) {
  HamCevap c;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Limits each recv to 5 seconds, so a silent server ends the loop below with whatever came so
  // far.
  timeval tv{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return c;
  }
  ::send(s, istek.data(), istek.size(), MSG_NOSIGNAL);
  std::string v;
  char b[4096];
  // Stops at the blank line after the headers, because after an upgrade the server keeps the
  // connection open and would never signal an end.
  while (v.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) break;
    v.append(b, size_t(n));
  }
  ::close(s);
  // The prefix is 9 characters long: in "HTTP/1.1 403 Forbidden" atoi starts at the 4 and stops at
  // the space, giving 403.
  if (v.rfind("HTTP/1.1 ", 0) == 0) c.kod = std::atoi(v.c_str() + 9);
  c.basliklar = v.substr(0, v.find("\r\n\r\n"));
  return c;
}

// A WebSocket client that reads only while a test waits on it: between
// waits it answers no ping, like a browser that vanished.
class WSIstemci {
 public:
  bool Baglan(int port, const std::string& cerez, const std::string& origin) {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(port)), ec);
    if (ec) return false;
    // The decorator stays stored in the stream, so it captures copies of both strings. An empty
    // one leaves its header out entirely.
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
      if (!cerez.empty()) r.set(beast::http::field::cookie, cerez);
      if (!origin.empty()) r.set(beast::http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/terminal/ws", ec);
    if (ec) return false;
    Okumaya();
    return true;
  }
  void Yaz(const std::string& s, bool ikili = false) {
    ws_.binary(ikili);
    bool bitti = false;
    ws_.async_write(asio::buffer(s), [&](boost::system::error_code, size_t) { bitti = true; });
    ioc_.restart();
    // The pending read shares this loop, so output may reach metin_ during a write. Whoever waits
    // for an answer must note metin_.size() before calling.
    while (!bitti && ioc_.run_one_for(5s)) {
    }
  }
  // Reads until the collected output holds `ne` (true) or the time is up.
  bool Bekle(const std::string& ne, std::chrono::milliseconds sure = 5s, size_t bas = 0) {
    auto son = std::chrono::steady_clock::now() + sure;
    // A context that ran out of work stays stopped, and run_one_for would return at once without
    // this.
    ioc_.restart();
    // The whole text from `bas` is searched each time, so a mark split over two messages is still
    // found. After the close no read is pending, and without the kapandi_ test the loop would spin
    // until the deadline.
    while (metin_.find(ne, bas) == std::string::npos && !kapandi_) {
      auto kalan = son - std::chrono::steady_clock::now();
      if (kalan <= 0s) break;
      ioc_.run_one_for(kalan);
    }
    return metin_.find(ne, bas) != std::string::npos;
  }
  // Reads until the server ends the connection.
  bool KapanisiBekle(std::chrono::milliseconds sure = 5s) {
    auto son = std::chrono::steady_clock::now() + sure;
    ioc_.restart();
    while (!kapandi_ && std::chrono::steady_clock::now() < son) ioc_.run_one_for(100ms);
    return kapandi_;
  }
  // Ends the TCP connection without a closing handshake.
  void Kopar() {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
  }
  // Runs `komut` and returns the line the shell printed after `isaret`.
  std::string Komut(const std::string& komut, const std::string& isaret) {
    // Taken before the write, so an earlier command's output cannot match.
    size_t bas = metin_.size();
    // Quotes in the typed mark keep the echoed command line from matching.
    Yaz(komut + "; echo " + isaret + "-so''n\r");
    Bekle(isaret + "-son\r\n", 5s, bas);
    // The output sits between the echoed command line and the mark.
    std::string parca = metin_.substr(bas);
    std::string yanki = isaret + "-so''n\r\n";
    // The terminal may echo a line typed before the shell reads it, then the
    // shell draws it again: the last echo counts.
    size_t son = parca.rfind(isaret + "-son\r\n");
    // No mark means the time ran out or the connection ended. The empty result looks the same as
    // that of a command that printed nothing.
    if (son == std::string::npos) return {};
    size_t satir = parca.rfind(yanki, son);
    if (satir == std::string::npos) return {};
    // With the mark "a3", "pwd; echo a3-so''n\r\n/x\r\na3-son\r\n" has the echo at 10 and the end
    // mark at 24. Adding 10 - 2 gives 18, the echo's CR; the output is the 4 characters from 20,
    // which Temiz cuts to "/x".
    satir += yanki.size() - 2;
    return Temiz(parca.substr(satir + 2, son - satir - 2));
  }
  // The text without control sequences (bracketed paste, colours) and CRs,
  // trailing line ends cut.
  static std::string Temiz(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
        // Steps over the '[' too, since it lies in the range of final bytes and would end the scan
        // at once. For "\x1b[?2004l" the scan stops at 'l', and the for loop's own step drops it.
        i += 2;
        while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
        continue;
      }
      if (s[i] == '\r') continue;
      out += s[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  const std::string& metin() const { return metin_; }
  const std::vector<std::pair<bool, std::string>>& iletiler() const { return iletiler_; }
  bool kapandi() const { return kapandi_; }

 private:
  void Okumaya() {
    // Only starts the read; the handler runs while Yaz, Bekle or KapanisiBekle turns ioc_. Each
    // message starts the next read, so one is pending until an error, and any error counts as
    // closed.
    ws_.async_read(tampon_, [this](boost::system::error_code ec, size_t) {
      if (ec) {
        kapandi_ = true;
        return;
      }
      std::string s = beast::buffers_to_string(tampon_.data());
      // async_read appends to the buffer, so a message left in it would come back at the front of
      // the next one.
      tampon_.consume(tampon_.size());
      iletiler_.emplace_back(ws_.got_binary(), s);
      metin_ += s;
      Okumaya();
    });
  }
  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer tampon_;
  std::string metin_;
  // Each message with its kind, true for binary; metin_ holds the same bytes joined together.
  std::vector<std::pair<bool, std::string>> iletiler_;
  bool kapandi_ = false;
};

}  // namespace kumweb
