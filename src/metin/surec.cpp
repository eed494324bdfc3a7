#include "metin/surec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "metin/fd.h"
#include "metin/metin.h"

extern char** environ;

namespace metin {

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
  auto kirpik = Kirp(birlesik);
  if (!kirpik.empty()) out += ": " + std::string(kirpik);
  return out;
}

namespace {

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
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  oku = Fd(p[0]);
  yaz = Fd(p[1]);
  return true;
}

}  // namespace

KomutSonucu Calistir(const Komut& k) {
  KomutSonucu s;
  if (k.argv.empty()) {
    s.baslama_hatasi = "boş komut";
    return s;
  }
  Fd girdi_oku, girdi_yaz, cikti_oku, cikti_yaz, hata_oku, hata_yaz;
  if (!BoruAc(cikti_oku, cikti_yaz) || (k.ciktiyi_ayir && !BoruAc(hata_oku, hata_yaz)) ||
      (k.girdi && !BoruAc(girdi_oku, girdi_yaz))) {
    s.baslama_hatasi = std::strerror(errno);
    return s;
  }

  Dosyalar d;
  if (k.girdi) posix_spawn_file_actions_adddup2(&d.fa, girdi_oku.get(), 0);
  else posix_spawn_file_actions_addopen(&d.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&d.fa, k.cikti_fd >= 0 ? k.cikti_fd : cikti_yaz.get(), 1);
  posix_spawn_file_actions_adddup2(&d.fa, k.ciktiyi_ayir ? hata_yaz.get() : cikti_yaz.get(), 2);
  if (!k.dizin.empty()) posix_spawn_file_actions_addchdir_np(&d.fa, k.dizin.c_str());

  Nitelikler n;
  sigset_t bos, varsayilan;
  sigemptyset(&bos);
  sigemptyset(&varsayilan);
  sigaddset(&varsayilan, SIGPIPE);
  sigaddset(&varsayilan, SIGINT);
  sigaddset(&varsayilan, SIGTERM);
  sigaddset(&varsayilan, SIGHUP);
  sigaddset(&varsayilan, SIGCHLD);
  posix_spawnattr_setsigmask(&n.a, &bos);
  posix_spawnattr_setsigdefault(&n.a, &varsayilan);
  posix_spawnattr_setflags(&n.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (auto& a : k.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  char** envp = environ;
  if (k.ortam) {
    for (auto& e : *k.ortam) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    envp = env.data();
  }

  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &d.fa, &n.a, argv.data(), envp);
  if (rc != 0) {
    s.baslama_hatasi = "exec: " + Q(k.argv[0]) + ": " + std::strerror(rc);
    return s;
  }
  s.basladi = true;
  girdi_oku.Kapat();
  cikti_yaz.Kapat();
  hata_yaz.Kapat();

  std::string_view yazilacak;
  if (k.girdi) {
    yazilacak = *k.girdi;
    fcntl(girdi_yaz.get(), F_SETFL, O_NONBLOCK);
    if (yazilacak.empty()) girdi_yaz.Kapat();
  }
  auto bitis = std::chrono::steady_clock::now() + k.sinir;
  bool oldu = false;
  char buf[65536];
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
      if (kalan.count() <= 0) {
        ::kill(pid, SIGKILL);
        oldu = true;
        break;
      }
      bekle = static_cast<int>(kalan.count()) + 1;
    }
    int r = ::poll(p, static_cast<nfds_t>(sayi), bekle);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto oku = [&](int i, Fd& fd, std::string& hedef) {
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
  (void)oldu;
  int durum = 0;
  while (::waitpid(pid, &durum, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(durum)) s.cikis = WEXITSTATUS(durum);
  else if (WIFSIGNALED(durum)) s.sinyal = WTERMSIG(durum);
  return s;
}

}  // namespace metin
