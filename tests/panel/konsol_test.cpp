// The console subcommands, driven through a real pseudo-terminal as an
// administrator would type them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "auth/totp.h"
#include "db/db.h"
#include "metin/surec.h"

namespace fs = std::filesystem;

namespace {

const std::string kPanel = std::string(NORVIK_DERLEME) + "/cmd/panel/panel";
// Both prompts begin with "Parola (", the text Terminalde counts to know when to type. If the
// panel's wording loses it, no line is typed any more.
const std::string kIstem1 = "Parola (en az 12 karakter, yazarken görünmez): ";
const std::string kIstem2 = "Parola (tekrar): ";

struct Sonuc {
  int cikis = -1;
  std::string cikti;  // the terminal's output, line ends as \n
  std::string hata;   // standard error (kept apart through a pipe)
  std::string umask;  // the Umask line of the process while it waited
};

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Say(const std::string& s, const std::string& parca) {
  size_t n = 0;
  for (size_t p = s.find(parca); p != std::string::npos; p = s.find(parca, p + 1)) ++n;
  return n;
}

std::string UmaskOku(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string satir;
  while (std::getline(f, satir))
    if (satir.rfind("Umask:", 0) == 0) return satir;
  return "";
}

// Runs the panel on a new terminal; each line is typed once the matching
// password prompt has appeared.
Sonuc Terminalde(const std::vector<std::string>& args, const std::string& veritabani,
                 const std::vector<std::string>& satirlar = {}) {
  // Standard error goes through this pipe, since the terminal would mix it with the normal output.
  // O_CLOEXEC closes the two original ends at exec; the copy made by dup2 on descriptor 2 does not
  // carry the flag and stays open.
  int hp[2];
  if (::pipe2(hp, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int usta = -1;
  // The child gets a new session with the terminal as its controlling terminal and as its standard
  // streams; descriptor 2 is then replaced by the pipe. The parent keeps the master side, usta.
  pid_t pid = ::forkpty(&usta, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    ::dup2(hp[1], 2);
    ::setenv("PANEL_DB", veritabani.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kPanel.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kPanel.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(hp[1]);
  Sonuc s;
  std::string ham;
  size_t yazilan = 0;
  for (;;) {
    struct pollfd p {usta, POLLIN, 0};
    int n = ::poll(&p, 1, 60000);
    if (n <= 0) break;  // a hung program fails the expectations below
    char buf[4096];
    ssize_t r = ::read(usta, buf, sizeof buf);
    if (r <= 0) break;  // EIO once the program has ended
    ham.append(buf, static_cast<size_t>(r));
    if (yazilan < satirlar.size() && Say(ham, "Parola (") > yazilan) {
      // Read before the first line is typed, while the panel is still waiting for it and its /proc
      // entry is sure to exist.
      if (s.umask.empty()) s.umask = UmaskOku(pid);
      std::string satir = satirlar[yazilan++] + "\n";
      if (::write(usta, satir.data(), satir.size()) != static_cast<ssize_t>(satir.size())) break;
    }
  }
  int durum = 0;
  ::waitpid(pid, &durum, 0);
  ::close(usta);
  char buf[4096];
  // Reaches its end because the parent closed its own write end after the fork; with that end
  // open, read would wait for ever.
  ssize_t r;
  while ((r = ::read(hp[0], buf, sizeof buf)) > 0) s.hata.append(buf, static_cast<size_t>(r));
  ::close(hp[0]);
  // A program ended by a signal is reported the way a shell does it: signal 9 gives 137.
  s.cikis = WIFEXITED(durum) ? WEXITSTATUS(durum) : 128 + WTERMSIG(durum);
  // The terminal turns each \n of the program into \r\n; dropping \r lets the tests compare plain
  // lines.
  for (char c : ham)
    if (c != '\r') s.cikti += c;
  return s;
}

// Runs the panel with standard input from a pipe.
metin::KomutSonucu Borudan(const std::vector<std::string>& args, const std::string& veritabani,
                           const std::string& girdi = "") {
  metin::Komut k;
  k.argv = {kPanel};
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.ortam = std::vector<std::string>{"PANEL_DB=" + veritabani, "PATH=/usr/bin:/bin", "TZ=UTC"};
  k.girdi = girdi;
  // Without this, Calistir gathers both streams in cikti, and the tests could not tell an error
  // message from normal output.
  k.ciktiyi_ayir = true;
  return metin::Calistir(k);
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that cannot be read gives 0, which matches none of the expected modes.
mode_t Kip(const std::string& yol) {
  struct stat st {};
  if (::stat(yol.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Konsol : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string; each test gets a folder of
    // its own.
    std::string k = (fs::temp_directory_path() / "konsolXXXXXX").string();
    klasor_ = ::mkdtemp(k.data());
    // The folder veri is not created here, so the panel has to make it, and KullaniciEkle can
    // check the modes of both folder and file.
    db_ = klasor_ + "/veri/panel.db";
  }
  void TearDown() override {
    std::error_code e;
    fs::remove_all(klasor_, e);
  }
  std::unique_ptr<db::DB> Ac() { return db::DB::Open(db_); }
  // Hides the free Say inside the tests, which is why they write ::Say to count prompts.
  int64_t Say(const std::string& sql) { return Ac()->QueryRow(sql)->Int(0); }

  std::string klasor_, db_;
};

const std::string kParola = "gizli-parola-123";

}  // namespace

TEST_F(Konsol, KullaniciEkle) {
  auto s = Terminalde({"kullanici-ekle", "ali"}, db_, {kParola, kParola});
  EXPECT_EQ(s.cikis, 0) << s.hata;
  EXPECT_EQ(s.cikti, kIstem1 + "\n" + kIstem2 + "\nKullanıcı 'ali' eklendi. İlk girişte 2FA kurulumu istenecek.\n");
  EXPECT_EQ(s.hata, "");
  EXPECT_EQ(s.cikti.find(kParola), std::string::npos);  // nothing typed was echoed
  // A umask of 0077 takes every right from group and others: a folder asked for with 0777 ends up
  // as 0700, a file with 0666 as 0600.
  EXPECT_EQ(s.umask, "Umask:\t0077");
  EXPECT_EQ(Kip(db_), 0600u);
  EXPECT_EQ(Kip(klasor_ + "/veri"), 0700u);
  auto d = Ac();
  auto u = auth::UserByName(*d, "ali");
  EXPECT_EQ(u.PasswordHash.substr(0, 7), "$2a$12$");
  EXPECT_TRUE(auth::CheckPassword(*d, "ali", kParola));
  EXPECT_FALSE(u.TOTPEnabled);
  auto r = d->Query("SELECT user_id, action, detail, ip FROM audit_log");
  ASSERT_EQ(r.size(), 1u);
  // No signed-in user stands behind a console command, so user_id is NULL and the ip column holds
  // a fixed word.
  EXPECT_TRUE(r[0].Bos(0));
  EXPECT_EQ(r[0].Metin(1), "kullanici_eklendi");
  EXPECT_EQ(r[0].Metin(2), "ali");
  EXPECT_EQ(r[0].Metin(3), "komut-satiri");
}

TEST_F(Konsol, ParolaHatalari) {
  struct {
    std::vector<std::string> satirlar;
    std::string hata;
    // Prompts expected: 1 means that a short password was refused before the repeat was asked for,
    // so the second empty line of row two is never typed.
    size_t istem;
  } v[] = {
      {{"kisa-parola"}, "Hata: parola en az 12 karakter olmalı\n", 1},  // 11 bytes
      {{"", ""}, "Hata: parola en az 12 karakter olmalı\n", 1},
      {{kParola, kParola + "x"}, "Hata: parolalar eşleşmiyor\n", 2},
      {{kParola, "Gizli-parola-123"}, "Hata: parolalar eşleşmiyor\n", 2},
  };
  for (auto& x : v) {
    auto s = Terminalde({"kullanici-ekle", "ali"}, db_, x.satirlar);
    EXPECT_EQ(s.cikis, 1) << x.hata;
    EXPECT_EQ(s.hata, x.hata);
    EXPECT_EQ(::Say(s.cikti, "Parola ("), x.istem) << s.cikti;
  }
  EXPECT_EQ(Say("SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(Say("SELECT COUNT(*) FROM audit_log"), 0);
  // Six two-byte Turkish letters are 12 bytes: enough.
  auto s = Terminalde({"kullanici-ekle", "veli"}, db_, {"çğışöü", "çğışöü"});
  EXPECT_EQ(s.cikis, 0) << s.hata;
  auto d = Ac();
  EXPECT_TRUE(auth::CheckPassword(*d, "veli", "çğışöü"));
}

TEST_F(Konsol, VarOlanKullanici) {
  ASSERT_EQ(Terminalde({"kullanici-ekle", "ali"}, db_, {kParola, kParola}).cikis, 0);
  // A password different from the first, so the final check would notice if the failed insert had
  // overwritten the old one.
  auto s = Terminalde({"kullanici-ekle", "ali"}, db_, {kParola + "9", kParola + "9"});
  EXPECT_EQ(s.cikis, 1);
  EXPECT_EQ(::Say(s.cikti, "Parola ("), 2u);  // asked twice before the insert fails
  EXPECT_EQ(s.hata, "Hata: UNIQUE constraint failed: users.username\n");
  EXPECT_EQ(Say("SELECT COUNT(*) FROM audit_log"), 1);
  auto d = Ac();
  EXPECT_TRUE(auth::CheckPassword(*d, "ali", kParola));
}

TEST_F(Konsol, KullanimVeAdKurali) {
  const std::string kullanim =
      "Hata: kullanım: panel kullanici-ekle <ad>  (küçük harf, rakam, - ve _; 3-32 karakter)\n";
  // The rows run with nothing to type: names and arguments must be judged before any prompt. "ab"
  // is one character short of the minimum, and "surum" is known only without further arguments.
  struct {
    std::vector<std::string> args;
    std::string hata;
  } v[] = {
      {{"kullanici-ekle", "Ali"}, kullanim},
      {{"kullanici-ekle"}, kullanim},
      {{"kullanici-ekle", "ali", "veli"}, kullanim},
      {{"kullanici-ekle", "ab"}, kullanim},
      {{"parola-sifirla"}, "Hata: kullanım: panel parola-sifirla <ad>\n"},
      {{"parola-sifirla", "a", "b"}, "Hata: kullanım: panel parola-sifirla <ad>\n"},
      {{"parola-sifirla", "yok"}, "Hata: 'yok' adlı panel kullanıcısı yok\n"},
      {{"2fa-sifirla"}, "Hata: kullanım: panel 2fa-sifirla <ad>\n"},
      {{"2fa-sifirla", "yok"}, "Hata: bulunamadı\n"},
      {{"db-yedek"}, "Hata: kullanım: panel db-yedek <dosya>\n"},
      {{"bilinmeyen"}, "Hata: bilinmeyen komut: bilinmeyen\n"},
      {{"surum", "x"}, "Hata: bilinmeyen komut: surum\n"},
  };
  for (auto& x : v) {
    auto s = Terminalde(x.args, db_);
    EXPECT_EQ(s.cikis, 1) << x.hata;
    EXPECT_EQ(s.hata, x.hata);
    EXPECT_EQ(s.cikti, "") << x.hata;  // no password was asked for
  }
}

TEST_F(Konsol, BorudanParolaOkunmaz) {
  auto r = Borudan({"kullanici-ekle", "ali"}, db_, kParola + "\n" + kParola + "\n");
  EXPECT_EQ(r.cikis, 1);
  EXPECT_EQ(r.hata_cikti, "Hata: parola terminalden girilmeli\n");
  EXPECT_EQ(r.cikti, "");
  // The account must exist for the next call; otherwise parola-sifirla would stop at the unknown
  // name and not at the missing terminal.
  ASSERT_EQ(Terminalde({"kullanici-ekle", "ali"}, db_, {kParola, kParola}).cikis, 0);
  r = Borudan({"parola-sifirla", "ali"}, db_, kParola + "\n");
  EXPECT_EQ(r.cikis, 1);
  EXPECT_EQ(r.hata_cikti, "Hata: parola terminalden girilmeli\n");
}

TEST_F(Konsol, ParolaSifirla) {
  ASSERT_EQ(Terminalde({"kullanici-ekle", "ali"}, db_, {kParola, kParola}).cikis, 0);
  ASSERT_EQ(Terminalde({"kullanici-ekle", "veli"}, db_, {kParola, kParola}).cikis, 0);
  std::string secret;
  {
    auto d = Ac();
    auto u = auth::UserByName(*d, "ali");
    secret = auth::PendingTOTP(*d, u).secret;
    // One session of each stage for ali, since the reset must close both, and one for veli that
    // must survive.
    auth::NewSession(*d, u.ID, "tam");
    auth::NewSession(*d, u.ID, "parola");
    auth::NewSession(*d, auth::UserByName(*d, "veli").ID, "tam");
  }
  const std::string yeni = "yepyeni-parola-42";
  auto s = Terminalde({"parola-sifirla", "ali"}, db_, {yeni, yeni});
  EXPECT_EQ(s.cikis, 0) << s.hata;
  EXPECT_EQ(s.cikti, kIstem1 + "\n" + kIstem2 +
                         "\n'ali' kullanıcısının parolası değişti; açık oturumlar kapatıldı. 2FA aynen geçerli.\n");
  auto d = Ac();
  EXPECT_TRUE(auth::CheckPassword(*d, "ali", yeni));
  EXPECT_FALSE(auth::CheckPassword(*d, "ali", kParola));
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM sessions")->Int(0), 1);  // only veli's
  EXPECT_EQ(auth::UserByName(*d, "ali").TOTPSecret, secret);
  auto r = d->QueryRow("SELECT user_id, detail, ip FROM audit_log WHERE action = 'parola_sifirlandi'");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Bos(0));
  EXPECT_EQ(r->Metin(1), "ali");
  EXPECT_EQ(r->Metin(2), "komut-satiri");
}

TEST_F(Konsol, IkiFASifirla) {
  ASSERT_EQ(Terminalde({"kullanici-ekle", "ali"}, db_, {kParola, kParola}).cikis, 0);
  {
    auto d = Ac();
    auto u = auth::UserByName(*d, "ali");
    auth::PendingTOTP(*d, u);
    // Sets values other than the ones expected after the reset, so the checks below can pass only
    // if the command really clears them.
    d->Exec("UPDATE users SET totp_enabled = 1, totp_last_step = 99 WHERE id = ?", u.ID);
    auth::NewSession(*d, u.ID, "tam");
  }
  auto r = Borudan({"2fa-sifirla", "ali"}, db_);  // needs no terminal
  EXPECT_EQ(r.cikis, 0) << r.hata_cikti;
  EXPECT_EQ(r.cikti, "'ali' kullanıcısının 2FA kaydı silindi. Bir sonraki girişte yeniden kurulacak.\n");
  auto d = Ac();
  auto u = auth::UserByName(*d, "ali");
  EXPECT_EQ(u.TOTPSecret, "");
  EXPECT_FALSE(u.TOTPEnabled);
  EXPECT_EQ(u.TOTPLastStep, 0);
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM sessions")->Int(0), 0);
  EXPECT_TRUE(d->QueryRow("SELECT 1 FROM audit_log WHERE action = '2fa_sifirlandi' AND detail = 'ali' "
                          "AND ip = 'komut-satiri' AND user_id IS NULL"));
}

TEST_F(Konsol, Surum) {
  // No database is touched, even when it could not be opened.
  auto r = Borudan({"surum"}, "/proc/olamaz/panel.db");
  EXPECT_EQ(r.cikis, 0);
  EXPECT_EQ(r.cikti, "NORVIKANT Panel 1.0.2\n");
  EXPECT_EQ(r.hata_cikti, "");
  EXPECT_FALSE(fs::exists(db_));
}

TEST_F(Konsol, VeritabaniAcilamaz) {
  // An ordinary file used as a folder: nothing can be created below it, not even by root, whom
  // permission bits would not stop.
  std::string dosya = klasor_ + "/dosya";
  std::ofstream(dosya) << "x";
  const std::regex satir(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} veritabanı açılamadı: .+\n)");
  for (auto args : {std::vector<std::string>{"kullanici-ekle", "ali"}, std::vector<std::string>{"bilinmeyen"},
                    std::vector<std::string>{"surum", "x"}}) {
    // The database is opened before the command is looked up, so even an unknown command reports
    // the database error.
    auto r = Borudan(args, dosya + "/alt/panel.db");
    EXPECT_EQ(r.cikis, 1);
    EXPECT_TRUE(std::regex_match(r.hata_cikti, satir)) << r.hata_cikti;
    EXPECT_EQ(r.cikti, "");
  }
  // A file that is not a database.
  std::ofstream(klasor_ + "/bozuk.db") << std::string(4096, 'z');
  auto r = Borudan({"db-yedek", klasor_ + "/y.db"}, klasor_ + "/bozuk.db");
  EXPECT_EQ(r.cikis, 1);
  EXPECT_TRUE(std::regex_match(r.hata_cikti, satir)) << r.hata_cikti;
}

TEST_F(Konsol, DBYedek) {
  ASSERT_EQ(Terminalde({"kullanici-ekle", "ali"}, db_, {kParola, kParola}).cikis, 0);
  std::string hedef = klasor_ + "/yedek.db";
  // The target already exists with other content and a wider mode, so the backup must both replace
  // the text and narrow the rights to 0600.
  std::ofstream(hedef) << "eski içerik";
  ::chmod(hedef.c_str(), 0644);
  auto r = Borudan({"db-yedek", hedef}, db_);
  EXPECT_EQ(r.cikis, 0) << r.hata_cikti;
  EXPECT_EQ(r.cikti, "");
  EXPECT_EQ(r.hata_cikti, "");
  EXPECT_EQ(Kip(hedef), 0600u);
  {
    auto d = db::DB::Open(hedef, {});  // opened as is, no migration of its own
    // The version equals the number of migration scripts, so the copy carries the finished schema.
    EXPECT_EQ(d->Surum(), int64_t(db::DB::Betikler().size()));
    EXPECT_EQ(auth::UserByName(*d, "ali").Username, "ali");
    EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM audit_log WHERE action = 'kullanici_eklendi'")->Int(0), 1);
  }
  // No audit row for the copy.
  EXPECT_EQ(Say("SELECT COUNT(*) FROM audit_log"), 1);
  // A missing target folder is an error.
  r = Borudan({"db-yedek", klasor_ + "/yok/yedek.db"}, db_);
  EXPECT_EQ(r.cikis, 1);
  // Only the start is compared, because the rest depends on what caused the failure.
  EXPECT_EQ(r.hata_cikti.rfind("Hata: ", 0), 0u) << r.hata_cikti;
}
