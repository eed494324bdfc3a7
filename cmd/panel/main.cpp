// The panel program: the web service (`serve`, the default) and the console
// subcommands an administrator runs on the server.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auth/auth.h"
#include "auth/totp.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "surum/surum.h"
#include "web/serve.h"

namespace {

// Opens the database, then runs the service or the one subcommand named by the first argument; an
// exception from either ends as a message on stderr and exit code 1. Subcommands that set a
// password read it twice from the terminal through GizliSatir, and those that change an account
// write an audit entry once the change has succeeded. The saved terminal settings and their flag
// are globals because the signal handler must reach them, so only one YankiKapali may exist at a
// time.
constexpr const char* kKomutSatiri = "komut-satiri";

void Yaz(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

// The terminal's settings while echo is off, restored on every way out,
// including an interrupt typed at the prompt.
struct termios g_eski;
volatile sig_atomic_t g_yankisiz = 0;

// Puts the terminal back, then lets the signal take its default effect. The raised signal is held
// until this handler returns, so the process still ends by that signal and its parent can see
// which one it was.
void KesmeIsleyici(int sig) {
  if (g_yankisiz) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_eski);
  signal(sig, SIG_DFL);
  raise(sig);
}

class YankiKapali {
 public:
  YankiKapali() {
    // Fails when standard input is not a terminal. The settings are saved before the handlers are
    // installed, since the handler writes them back.
    if (tcgetattr(STDIN_FILENO, &g_eski) != 0)
      throw metin::Hata(fmt::format("terminal okunamadı: {}", std::strerror(errno)));
    struct sigaction sa {};
    sa.sa_handler = KesmeIsleyici;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
    struct termios yeni = g_eski;
    // The line break is printed by us after the read.
    yeni.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Raised before echo goes off: a signal in between merely restores unchanged settings, while
    // the other order could leave the shell without echo.
    g_yankisiz = 1;
    // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt do
    // not end up in the password.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &yeni) != 0) {
      g_yankisiz = 0;
      throw metin::Hata(fmt::format("terminal ayarlanamadı: {}", std::strerror(errno)));
    }
  }
  ~YankiKapali() {
    // Restored before the flag falls, so a signal arriving here at worst restores the same
    // settings twice.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_eski);
    g_yankisiz = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
  }
  YankiKapali(const YankiKapali&) = delete;
  YankiKapali& operator=(const YankiKapali&) = delete;
};

// One line from the terminal with echo off; the prompt is shown once echo is
// already off, so nothing typed early is ever echoed.
std::string GizliSatir(const std::string& istem) {
  // Declared outside the block, whose end switches echo back on before the line break is printed.
  std::string s;
  {
    YankiKapali y;
    Yaz(istem);
    for (;;) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw metin::Hata(fmt::format("parola okunamadı: {}", std::strerror(errno)));
      }
      // End of input with nothing typed is an error; after some text it ends the line just as a
      // line feed would.
      if (n == 0) {
        if (s.empty()) throw metin::Hata("parola okunamadı: girdi bitti");
        break;
      }
      if (c == '\n') break;
      s += c;
    }
  }
  Yaz("\n");
  return s;
}

// The length is checked before the second prompt, so a short password is refused without being
// typed again.
std::string readNewPassword() {
  if (!::isatty(STDIN_FILENO)) throw metin::Hata("parola terminalden girilmeli");
  std::string p1 = GizliSatir("Parola (en az 12 karakter, yazarken görünmez): ");
  if (p1.size() < 12) throw metin::Hata("parola en az 12 karakter olmalı");
  std::string p2 = GizliSatir("Parola (tekrar): ");
  if (p1 != p2) throw metin::Hata("parolalar eşleşmiyor");
  return p1;
}

void addUser(db::DB& d, const std::vector<std::string>& a) {
  if (a.size() != 1 || !auth::GecerliKullaniciAdi(a[0]))
    throw metin::Hata("kullanım: panel kullanici-ekle <ad>  (küçük harf, rakam, - ve _; 3-32 karakter)");
  std::string parola = readNewPassword();
  auth::CreateUser(d, a[0], parola);
  d.Audit(0, "kullanici_eklendi", a[0], kKomutSatiri);
  Yaz(fmt::format("Kullanıcı '{}' eklendi. İlk girişte 2FA kurulumu istenecek.\n", a[0]));
}

void resetPassword(db::DB& d, const std::vector<std::string>& a) {
  if (a.size() != 1) throw metin::Hata("kullanım: panel parola-sifirla <ad>");
  auth::User u;
  // Looked up before the prompts, so a mistyped name fails before a password is asked for.
  try {
    u = auth::UserByName(d, a[0]);
  } catch (const std::exception&) {
    throw metin::Hata(fmt::format("'{}' adlı panel kullanıcısı yok", a[0]));
  }
  std::string parola = readNewPassword();
  auth::ChangePassword(d, u.ID, parola, "");
  d.Audit(0, "parola_sifirlandi", a[0], kKomutSatiri);
  Yaz(fmt::format("'{}' kullanıcısının parolası değişti; açık oturumlar kapatıldı. 2FA aynen geçerli.\n", a[0]));
}

void resetTOTP(db::DB& d, const std::vector<std::string>& a) {
  if (a.size() != 1) throw metin::Hata("kullanım: panel 2fa-sifirla <ad>");
  auth::ResetTOTP(d, a[0]);
  d.Audit(0, "2fa_sifirlandi", a[0], kKomutSatiri);
  Yaz(fmt::format("'{}' kullanıcısının 2FA kaydı silindi. Bir sonraki girişte yeniden kurulacak.\n", a[0]));
}

void copyDB(db::DB& d, const std::vector<std::string>& a) {
  if (a.size() != 1) throw metin::Hata("kullanım: panel db-yedek <dosya>");
  const std::string& hedef = a[0];
  (void)::unlink(hedef.c_str());
  // VACUUM INTO refuses a target that already has content, hence the unlink before it.
  d.Exec("VACUUM INTO ?", hedef);
  if (::chmod(hedef.c_str(), 0600) != 0)
    throw metin::Hata(fmt::format("chmod {}: {}", hedef, std::strerror(errno)));
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing this process creates (the database, its -wal/-shm files, copies)
  // is ever readable by others, not even between creation and chmod.
  ::umask(077);
  ::signal(SIGPIPE, SIG_IGN);
  metin::GunlukOnekiKullan(true);

  std::vector<std::string> args(argv + 1, argv + argc);
  // Answered before the database is opened, so the version can be printed where there is none.
  if (args.size() == 1 && args[0] == "surum") {
    std::printf("NORVIKANT Panel %s\n", surum::ProgramSurumu());
    return 0;
  }

  const char* env = std::getenv("PANEL_DB");
  // An empty PANEL_DB counts as unset. The default is relative, so it depends on the working
  // directory.
  std::string yol = env && *env ? env : "data/panel.db";
  std::unique_ptr<db::DB> d;
  try {
    d = db::DB::Open(yol);
  } catch (const std::exception& e) {
    metin::Gunluk(fmt::format("veritabanı açılamadı: {}", e.what()));
    return 1;
  }

  std::string komut = args.empty() ? "serve" : args[0];
  std::vector<std::string> kalan;
  // The guard matters: with no arguments, begin() + 1 would point past the end.
  if (!args.empty()) kalan.assign(args.begin() + 1, args.end());
  try {
    if (komut == "serve") {
      int rc = web::Serve(*d);
      d->Close();
      return rc;
    } else if (komut == "db-yedek") {
      copyDB(*d, kalan);
    } else if (komut == "2fa-sifirla") {
      resetTOTP(*d, kalan);
    } else if (komut == "kullanici-ekle") {
      addUser(*d, kalan);
    } else if (komut == "parola-sifirla") {
      resetPassword(*d, kalan);
    } else {
      throw metin::Hata(fmt::format("bilinmeyen komut: {}", komut));
    }
  } catch (const std::exception& e) {
    // Flushed first so that earlier output appears ahead of the error.
    std::fflush(stdout);
    std::fprintf(stderr, "Hata: %s\n", e.what());
    return 1;
  }
  d->Close();
  return 0;
}
