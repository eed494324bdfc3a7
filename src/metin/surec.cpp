/*
 * Starts programs in three ways and collects how they end. Calistir spawns one, feeds and drains
 * its pipes in a single poll loop and reaps it before returning; Baslat leaves one running, to be
 * reaped by Bekle; PtyBaslat forks one onto a new pseudo-terminal, owned by a PtySureci whose
 * Bitir ends the session. The first two share Dogur, while the terminal needs steps between fork
 * and exec that are done by hand. A process id is valid only until its process is reaped, so
 * signals are sent before waitpid and stored ids are reset after it.
 */
#include "metin/surec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "metin/fd.h"
#include "metin/metin.h"

extern char** environ;

namespace metin {

// The start error comes first, as cikis and sinyal hold only their defaults then. A run killed by
// the time limit reads "signal: killed" here; only sure_doldu tells it from another kill.
std::string KomutSonucu::DurumMetni() const {
  if (!basladi) return baslama_hatasi;
  if (sinyal) {
    // strsignal's words with a lower-case first letter: "killed", "terminated".
    std::string ad = strsignal(sinyal);
    if (!ad.empty() && ad[0] >= 'A' && ad[0] <= 'Z') ad[0] = static_cast<char>(ad[0] - 'A' + 'a');
    return "signal: " + ad;
  }
  return "exit status " + std::to_string(cikis);
}

std::string KomutHatasi(const Komut& k, const KomutSonucu& s) {
  std::string out = Birlestir(k.argv, " ") + ": " + s.DurumMetni();
  std::string birlesik = s.cikti + s.hata_cikti;
  // kirpik is a view into birlesik, which therefore has to be a named variable that outlives it.
  auto kirpik = Kirp(birlesik);
  if (!kirpik.empty()) out += ": " + std::string(kirpik);
  return out;
}

namespace {

// Ties the init and destroy calls to a scope, so early returns release the list. It must not be
// copied, since both copies would destroy the same list.
struct Dosyalar {
  posix_spawn_file_actions_t fa;
  Dosyalar() { posix_spawn_file_actions_init(&fa); }
  ~Dosyalar() { posix_spawn_file_actions_destroy(&fa); }
};
struct Nitelikler {
  posix_spawnattr_t a;
  Nitelikler() { posix_spawnattr_init(&a); }
  ~Nitelikler() { posix_spawnattr_destroy(&a); }
};

bool BoruAc(Fd& oku, Fd& yaz) {
  int p[2];
  // Close-on-exec keeps both ends out of programs started meanwhile. A stray copy of a write end
  // elsewhere would hold back the end of file the reader waits for. A failure leaves errno for the
  // caller's message.
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  oku = Fd(p[0]);
  yaz = Fd(p[1]);
  return true;
}

// k's environment as exec wants it, the pointers kept in env; without one of
// its own the child gets this process's.
char** OrtamDizisi(const Komut& k, std::vector<char*>& env) {
  if (!k.ortam) return environ;
  // The pointers lead into k's own strings, so k has to stay unchanged until the exec.
  for (auto& e : *k.ortam) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  return env.data();
}

// Starts k with the descriptors d arranged, in k's folder and environment.
// The child gets no blocked signals and the default action for those a
// parent commonly catches or ignores. Returns posix_spawnp's error.
int Dogur(const Komut& k, Dosyalar& d, pid_t& pid) {
  // The folder changes before the exec, so a relative argv[0] containing a slash is resolved from
  // k.dizin, not from our folder.
  if (!k.dizin.empty()) posix_spawn_file_actions_addchdir_np(&d.fa, k.dizin.c_str());
  Nitelikler n;
  sigset_t bos, varsayilan;
  sigemptyset(&bos);
  sigemptyset(&varsayilan);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&varsayilan, s);
  posix_spawnattr_setsigmask(&n.a, &bos);
  posix_spawnattr_setsigdefault(&n.a, &varsayilan);
  // Without these flags the mask and the signal set above would be ignored.
  posix_spawnattr_setflags(&n.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (auto& x : k.argv) argv.push_back(const_cast<char*>(x.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  char** envp = OrtamDizisi(k, env);
  // The error comes back as the return value, not in errno, so callers pass it to strerror
  // themselves.
  return posix_spawnp(&pid, argv[0], &d.fa, &n.a, argv.data(), envp);
}

// Reaps pid and writes how it ended into s.
void Topla(pid_t pid, KomutSonucu& s) {
  int durum = 0;
  while (::waitpid(pid, &durum, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(durum)) s.cikis = WEXITSTATUS(durum);
  else if (WIFSIGNALED(durum)) s.sinyal = WTERMSIG(durum);
}

}  // namespace

KomutSonucu Calistir(const Komut& k) {
  KomutSonucu s;
  if (k.argv.empty()) {
    s.baslama_hatasi = "boş komut";
    return s;
  }
  Fd girdi_oku, girdi_yaz, cikti_oku, cikti_yaz, hata_oku, hata_yaz;
  // The output pipe is always made, the error pipe only when the two are kept apart, and the input
  // pipe only for text that no girdi_fd overrides.
  if (!BoruAc(cikti_oku, cikti_yaz) || (k.ciktiyi_ayir && !BoruAc(hata_oku, hata_yaz)) ||
      (k.girdi && k.girdi_fd < 0 && !BoruAc(girdi_oku, girdi_yaz))) {
    s.baslama_hatasi = std::strerror(errno);
    return s;
  }

  Dosyalar d;
  if (k.girdi_fd >= 0) posix_spawn_file_actions_adddup2(&d.fa, k.girdi_fd, 0);
  else if (k.girdi) posix_spawn_file_actions_adddup2(&d.fa, girdi_oku.get(), 0);
  else posix_spawn_file_actions_addopen(&d.fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on its copy, so the child keeps 0, 1 and 2 while the pipe's original
  // ends close at the exec.
  posix_spawn_file_actions_adddup2(&d.fa, k.cikti_fd >= 0 ? k.cikti_fd : cikti_yaz.get(), 1);
  posix_spawn_file_actions_adddup2(
      &d.fa, k.hata_fd >= 0 ? k.hata_fd : (k.ciktiyi_ayir ? hata_yaz.get() : cikti_yaz.get()), 2);

  pid_t pid;
  int rc = Dogur(k, d, pid);
  if (rc != 0) {
    s.baslama_hatasi = "exec: " + Q(k.argv[0]) + ": " + std::strerror(rc);
    return s;
  }
  s.basladi = true;
  if (k.izle) k.izle(pid);
  // The child's ends must be closed here, or our own write ends would keep the pipes open and the
  // loop below would never see end of file. An output pipe the child was not given ends at once
  // for the same reason.
  girdi_oku.Kapat();
  cikti_yaz.Kapat();
  hata_yaz.Kapat();

  std::string_view yazilacak;
  if (k.girdi && k.girdi_fd < 0) {
    yazilacak = *k.girdi;
    // Writing must not block: a child that fills its output pipe before reading its input would
    // otherwise wait for us while we wait for it.
    fcntl(girdi_yaz.get(), F_SETFL, O_NONBLOCK);
    if (yazilacak.empty()) girdi_yaz.Kapat();
  }
  auto bitis = std::chrono::steady_clock::now() + k.sinir;
  char buf[65536];
  // The loop ends when the pipes close, not when the child exits. A grandchild that inherited the
  // output keeps it going until it closes that too or the limit passes.
  while (cikti_oku || hata_oku || girdi_yaz) {
    pollfd p[3];
    int sayi = 0;
    int io = -1, ih = -1, ig = -1;
    if (cikti_oku) { io = sayi; p[sayi++] = {cikti_oku.get(), POLLIN, 0}; }
    if (hata_oku) { ih = sayi; p[sayi++] = {hata_oku.get(), POLLIN, 0}; }
    if (girdi_yaz) { ig = sayi; p[sayi++] = {girdi_yaz.get(), POLLOUT, 0}; }
    int bekle = -1;
    if (k.sinir.count() > 0) {
      auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(bitis - std::chrono::steady_clock::now());
      // Only the child itself is killed, not its descendants, so the loop is left without waiting
      // for end of file. Output read so far is kept.
      if (kalan.count() <= 0) {
        ::kill(pid, SIGKILL);
        s.sure_doldu = true;
        break;
      }
      // The milliseconds were rounded down: with 2.7 ms left kalan is 2 and poll waits 3, so it
      // does not wake just short of the limit and spin.
      bekle = static_cast<int>(kalan.count()) + 1;
    }
    int r = ::poll(p, static_cast<nfds_t>(sayi), bekle);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto oku = [&](int i, Fd& fd, std::string& hedef) {
      // A closed write end may be reported as POLLHUP without POLLIN; the read then returns 0,
      // which closes our end and takes it out of the loop.
      if (i < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t m = ::read(fd.get(), buf, sizeof buf);
      if (m > 0) hedef.append(buf, static_cast<size_t>(m));
      else if (m == 0 || (errno != EINTR && errno != EAGAIN)) fd.Kapat();
    };
    oku(io, cikti_oku, s.cikti);
    oku(ih, hata_oku, s.hata_cikti);
    if (ig >= 0 && (p[ig].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t m = ::write(girdi_yaz.get(), yazilacak.data(), yazilacak.size());
      if (m > 0) yazilacak.remove_prefix(static_cast<size_t>(m));
      if ((m < 0 && errno != EAGAIN && errno != EINTR) || yazilacak.empty()) girdi_yaz.Kapat();
    }
  }
  // The watcher must forget the id before the reaping, after which the system may give the number
  // to another process.
  if (k.izle) k.izle(0);
  Topla(pid, s);
  return s;
}

ArkaSurec Baslat(const Komut& k, std::string& hata) {
  ArkaSurec a;
  if (k.argv.empty()) {
    hata = "boş komut";
    return a;
  }
  Dosyalar d;
  posix_spawn_file_actions_addopen(&d.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&d.fa, 1, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added, so 1 already points to /dev/null when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&d.fa, 1, 2);
  pid_t pid;
  int rc = Dogur(k, d, pid);
  if (rc != 0) {
    hata = "exec: " + Q(k.argv[0]) + ": " + std::strerror(rc);
    return a;
  }
  // The child is not reaped yet, so even if it has already ended its id still names it and the
  // pidfd cannot belong to another process.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // Without a pidfd nobody could watch it: it does not stay.
    hata = std::string("pidfd_open: ") + std::strerror(errno);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return a;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  a.pid = pid;
  a.pidfd = Fd(fd);
  return a;
}

// Blocks until the program ends; wait for pidfd to become readable first to avoid that. The pid is
// then reset, so a second call returns a result with basladi false instead of reaping again.
KomutSonucu Bekle(ArkaSurec& a) {
  KomutSonucu s;
  if (a.pid <= 0) return s;
  s.basladi = true;
  Topla(a.pid, s);
  a.pid = -1;
  a.pidfd.Kapat();
  return s;
}

// The source's pid becomes -1, so its destructor does not kill the session that has moved here.
PtySureci::PtySureci(PtySureci&& o) noexcept : ana_(std::move(o.ana_)), pid_(std::exchange(o.pid_, -1)) {}

PtySureci& PtySureci::operator=(PtySureci&& o) noexcept {
  if (this != &o) {
    // The session held so far is ended before its pid is overwritten, as nobody could reap it
    // afterwards.
    Bitir();
    ana_ = std::move(o.ana_);
    pid_ = std::exchange(o.pid_, -1);
  }
  return *this;
}

// When the size really changes, the kernel sends SIGWINCH to the terminal's foreground process
// group.
bool PtyBoyut(int fd, uint16_t satir, uint16_t sutun) {
  winsize w{};
  w.ws_row = satir;
  w.ws_col = sutun;
  return ::ioctl(fd, TIOCSWINSZ, &w) == 0;
}

bool PtySureci::Boyut(uint16_t satir, uint16_t sutun) const { return PtyBoyut(ana_.get(), satir, sutun); }

void PtySureci::Bitir() {
  // The leader is not reaped before its session is killed: while it is a
  // zombie its number (the session's) cannot be given to anyone else.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    OturumuOldur(pid_);
  }
  ana_.Kapat();
  if (pid_ > 0) {
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

int OturumuOldur(pid_t sid) {
  if (sid <= 0) return 0;
  int toplam = 0;
  // A process may fork while the list is read: go round until none is left.
  for (int tur = 0; tur < 20; ++tur) {
    int bu_tur = 0;
    DIR* d = ::opendir("/proc");
    if (!d) break;
    while (dirent* g = ::readdir(d)) {
      char* son;
      long pid = std::strtol(g->d_name, &son, 10);
      // Names that are not plain numbers, such as "self", leave son before the end of the text and
      // are skipped.
      if (*son || pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(g->d_name) + "/stat");
      std::string satir;
      if (!std::getline(f, satir)) continue;
      // pid (comm) state ppid pgrp session ...; comm may hold anything.
      size_t kapa = satir.rfind(')');
      if (kapa == std::string::npos) continue;
      std::istringstream ss(satir.substr(kapa + 1));
      char durum = 0;
      long ebeveyn = 0, grup = 0, oturum = 0;
      if (!(ss >> durum >> ebeveyn >> grup >> oturum)) continue;
      // Zombies still accept signals, so counting them would keep bu_tur above zero and use up all
      // the rounds while the leader waits to be reaped.
      if (oturum != sid || durum == 'Z' || durum == 'X') continue;
      if (::kill(pid_t(pid), SIGKILL) == 0) ++bu_tur;
    }
    ::closedir(d);
    toplam += bu_tur;
    if (bu_tur == 0) break;
  }
  return toplam;
}

std::string YolBul(const std::string& ad) {
  if (ad.find('/') != std::string::npos) return ad;
  const char* p = std::getenv("PATH");
  std::string yollar = p ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t bas = 0;
  for (;;) {
    size_t e = yollar.find(':', bas);
    std::string dizin = yollar.substr(bas, e == std::string::npos ? std::string::npos : e - bas);
    // An empty entry in PATH means the current folder: ":/bin" tries "./ad" first, then "/bin/ad".
    if (dizin.empty()) dizin = ".";
    std::string aday = dizin + "/" + ad;
    if (::access(aday.c_str(), X_OK) == 0) return aday;
    if (e == std::string::npos) break;
    bas = e + 1;
  }
  return {};
}

PtySureci PtyBaslat(const Komut& k, std::string& hata) {
  PtySureci p;
  // Reads errno, so it has to be called right after the call that failed.
  auto sistem = [&](const std::string& ne) {
    hata = ne + ": " + std::strerror(errno);
    return PtySureci();
  };
  if (k.argv.empty()) {
    hata = "boş komut";
    return p;
  }
  // The search uses this process's PATH, even when k.ortam brings another.
  std::string yol = YolBul(k.argv[0]);
  if (yol.empty()) {
    hata = "exec: " + Q(k.argv[0]) + ": executable file not found in $PATH";
    return p;
  }
  Fd ana(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!ana) return sistem("open /dev/ptmx");
  char ad[128];
  if (::grantpt(ana.get()) != 0 || ::unlockpt(ana.get()) != 0 || ::ptsname_r(ana.get(), ad, sizeof ad) != 0)
    return sistem("pty");
  Fd uc(::open(ad, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!uc) return sistem(std::string("open ") + ad);
  Fd hata_oku, hata_yaz;
  if (!BoruAc(hata_oku, hata_yaz)) return sistem("pipe");

  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls may run.
  std::vector<char*> argv;
  argv.push_back(yol.data());
  // The strings are copied because execve wants writable pointers. Those are taken only once the
  // vector is complete, since growth could move the strings.
  std::vector<std::string> args(k.argv.begin() + 1, k.argv.end());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  char** envp = OrtamDizisi(k, env);
  rlimit rl{};
  // The upper bound for closing descriptors one by one, capped so that a huge limit does not make
  // that loop endless.
  int en_cok = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? int(rl.rlim_cur) : 65536;
  if (en_cok > 65536) en_cok = 65536;
  const char* dizin = k.dizin.empty() ? nullptr : k.dizin.c_str();
  int u = uc.get(), hy = hata_yaz.get();

  pid_t pid = ::fork();
  if (pid < 0) return sistem("fork");
  if (pid == 0) {
    // The panel blocks SIGINT and SIGTERM in every thread and ignores
    // SIGPIPE; a shell inheriting that would never see Ctrl-C.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    // The call fails for SIGKILL and SIGSTOP, which cannot be changed anyway, so its result is
    // ignored.
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &sa, nullptr);
    sigset_t bos;
    sigemptyset(&bos);
    ::sigprocmask(SIG_SETMASK, &bos, nullptr);
    // Sends errno to the parent and leaves by _exit, which skips the exit handlers and stdio
    // buffers inherited from the parent.
    auto ol = [&] {
      int e = errno;
      ssize_t w = ::write(hy, &e, sizeof e);
      (void)w;
      ::_exit(127);
    };
    // The order matters: only a session leader without a terminal can take one as its controlling
    // terminal, and setsid makes the child just that. The session's id is then its pid, which
    // Bitir relies on.
    if (::setsid() < 0 || ::ioctl(u, TIOCSCTTY, 0) < 0) ol();
    if (::dup2(u, 0) < 0 || ::dup2(u, 1) < 0 || ::dup2(u, 2) < 0) ol();
    if (dizin && ::chdir(dizin) != 0) ol();
    // Only the terminal stays open in the program; the error pipe closes
    // with the exec.
    bool kapandi = (hy <= 3 || ::close_range(3, unsigned(hy - 1), 0) == 0) &&
                   ::close_range(unsigned(hy + 1), ~0u, 0) == 0;
    // If close_range is unavailable or fails, descriptors are closed singly. With hy 7 the ranges
    // are 3 to 6 and 8 upwards; hy stays open to report a failed exec.
    if (!kapandi)
      for (int fd = 3; fd < en_cok; ++fd)
        if (fd != hy) ::close(fd);
    ::execve(argv[0], argv.data(), envp);
    // Reached only when execve failed, as a successful one does not return.
    ol();
  }
  // Our copy of the write end has to go first, or the read below would wait forever after a
  // successful exec.
  hata_yaz.Kapat();
  uc.Kapat();
  int e = 0;
  ssize_t n;
  while ((n = ::read(hata_oku.get(), &e, sizeof e)) < 0 && errno == EINTR) {
  }
  // A whole int is the child's errno. End of file, n == 0, means the exec closed the pipe and the
  // program runs. A failed child is reaped here, since p stays empty and nobody else would do it.
  if (n == ssize_t(sizeof e)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    hata = "exec: " + Q(k.argv[0]) + ": " + std::strerror(e);
    return p;
  }
  p.ana_ = std::move(ana);
  p.pid_ = pid;
  return p;
}

}  // namespace metin
