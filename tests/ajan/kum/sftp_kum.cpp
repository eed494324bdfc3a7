// SFTP access through the real agent, checked with the real sftp client
// against the sandbox's sshd (set up as the installer does for the group
// sftp-siteler): logins with the shown password, confinement to the site
// folder, renewal, switching off with an open session, a server without SFTP.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ajan_sureci.h"
#include "metin/metin.h"

namespace {

namespace fs = std::filesystem;
using kumtest::Calistir;
using kumtest::OrtakAjan;

bool SSHVar() { return std::getenv("KUM_SSH_PORT") && *std::getenv("KUM_SSH_PORT"); }

struct SFTPSitesi {
  int64_t id;
  std::string domain, kullanici;
  SFTPSitesi(int64_t n, std::string d) : id(n), domain(std::move(d)), kullanici("site" + std::to_string(n)) {
    auto s = Calistir({"useradd", "--home-dir", "/srv/sites/" + domain, "--no-create-home", "--shell",
                       "/usr/sbin/nologin", "--user-group", kullanici});
    EXPECT_TRUE(s.Basarili()) << s.cikti << s.hata_cikti;
    passwd* pw = ::getpwnam(kullanici.c_str());
    EXPECT_NE(pw, nullptr);
    fs::create_directories("/srv/sites/" + domain + "/public");
    fs::permissions("/srv/sites/" + domain, fs::perms(0755));
    if (pw) {
      EXPECT_EQ(::chown(("/srv/sites/" + domain + "/public").c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    std::ofstream("/srv/sites/" + domain + "/public/isaret-" + kullanici + ".txt") << "burada\n";
  }
  ajanproto::Request Istek(const std::string& komut) const {
    ajanproto::Request r;
    r.Komut = komut;
    r.SiteID = id;
    r.Domain = domain;
    return r;
  }
  std::string Golge() const {
    auto s = Calistir({"getent", "shadow", kullanici});
    return s.cikti;
  }
  bool Grupta() const {
    auto s = Calistir({"id", "-nG", kullanici});
    return (" " + std::string(metin::Kirp(s.cikti)) + " ").find(" sftp-siteler ") != std::string::npos;
  }
};

// One sftp session with the password, the commands on standard input; the
// client's own files stay out of the host's home.
metin::KomutSonucu SFTP(const std::string& kullanici, const std::string& parola, const std::string& komutlar) {
  metin::Komut k;
  k.argv = {"sshpass", "-p", parola, "sftp", "-F", "/dev/null", "-P", std::getenv("KUM_SSH_PORT"),
            "-oStrictHostKeyChecking=no", "-oUserKnownHostsFile=/dev/null", "-oGlobalKnownHostsFile=/dev/null",
            "-oPubkeyAuthentication=no", "-oNumberOfPasswordPrompts=1", "-oConnectTimeout=10",
            kullanici + "@127.0.0.1"};
  k.girdi = komutlar;
  k.sinir = std::chrono::seconds(30);
  return metin::Calistir(k);
}

// Polls until the condition holds; the deadline only guards against a hang.
template <typename F>
bool Bekle(F kosul, std::chrono::seconds sure = std::chrono::seconds(60)) {
  auto son = std::chrono::steady_clock::now() + sure;
  for (;;) {
    if (kosul()) return true;
    if (std::chrono::steady_clock::now() > son) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class SFTPKum : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("KUM") || std::string(std::getenv("KUM")) != "1") GTEST_SKIP() << "yalnız kum içinde";
    if (!SSHVar()) GTEST_SKIP() << "sshd yok (kum.sh --sshd)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }
};

TEST_F(SFTPKum, AcYenileKapat) {
  SFTPSitesi site(931, "sftp-a.example");
  ASSERT_FALSE(site.Grupta());

  auto c = OrtakAjan().Cagir(site.Istek("sftp_ac"));
  ASSERT_FALSE(c.hata) << *c.hata;
  const std::string p1 = c.yanit->Parola;
  ASSERT_EQ(p1.size(), 24u);
  EXPECT_TRUE(site.Grupta());
  EXPECT_EQ(OrtakAjan().Gunluk().find(p1), std::string::npos) << "parola günlükte";

  // The site folder is the whole world of the session, starting in /public.
  auto s = SFTP(site.kullanici, p1, "pwd\nls\nls /\nget /etc/passwd /dev/null\ncd /..\npwd\n");
  EXPECT_NE(s.cikti.find("isaret-site931.txt"), std::string::npos) << s.cikti << s.hata_cikti;
  EXPECT_NE(s.cikti.find("Remote working directory: /public"), std::string::npos) << s.cikti;
  EXPECT_EQ(s.cikti.find("Remote working directory: /srv"), std::string::npos) << s.cikti;
  EXPECT_NE((s.cikti + s.hata_cikti).find("not found"), std::string::npos) << s.cikti << s.hata_cikti;

  // Renewal: a new password, the old one no longer opens, membership unchanged.
  c = OrtakAjan().Cagir(site.Istek("sftp_ac"));
  ASSERT_FALSE(c.hata) << *c.hata;
  const std::string p2 = c.yanit->Parola;
  EXPECT_NE(p1, p2);
  EXPECT_FALSE(SFTP(site.kullanici, p1, "ls\n").Basarili());
  EXPECT_TRUE(SFTP(site.kullanici, p2, "ls\n").Basarili());

  // An open session, held by a client that waits on its standard input.
  int boru[2];
  ASSERT_EQ(::pipe2(boru, O_CLOEXEC), 0);
  pid_t istemci = ::fork();
  if (istemci == 0) {
    ::dup2(boru[0], 0);
    int bos = ::open("/dev/null", O_WRONLY);
    ::dup2(bos, 1);
    ::dup2(bos, 2);
    std::string port = std::getenv("KUM_SSH_PORT");
    std::string hedef = site.kullanici + "@127.0.0.1";
    ::execlp("sshpass", "sshpass", "-p", p2.c_str(), "sftp", "-F", "/dev/null", "-P", port.c_str(),
             "-oStrictHostKeyChecking=no", "-oUserKnownHostsFile=/dev/null", "-oGlobalKnownHostsFile=/dev/null",
             hedef.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  ::close(boru[0]);
  ASSERT_TRUE(Bekle([&] { return Calistir({"pgrep", "-u", site.kullanici, "-f", "^sshd"}).Basarili(); }))
      << "SFTP oturumu açılmadı";

  c = OrtakAjan().Cagir(site.Istek("sftp_kapat"));
  ASSERT_FALSE(c.hata) << *c.hata;
  EXPECT_FALSE(site.Grupta());
  EXPECT_NE(site.Golge().find(":!"), std::string::npos) << site.Golge();
  // The server side of the session is gone (SIGKILL is delivered, not
  // awaited: the process may take a moment to vanish on a busy machine); the
  // client finds the connection closed at its next command.
  EXPECT_TRUE(Bekle([&] { return !Calistir({"pgrep", "-u", site.kullanici}).Basarili(); }))
      << Calistir({"pgrep", "-a", "-u", site.kullanici}).cikti;
  // The client may have noticed already and gone: a write to its closed pipe
  // must not end this program.
  auto onceki = ::signal(SIGPIPE, SIG_IGN);
  (void)!::write(boru[1], "pwd\n", 4);
  ::close(boru[1]);
  ::signal(SIGPIPE, onceki);
  int st = 0;
  bool bitti = Bekle([&] { return ::waitpid(istemci, &st, WNOHANG) == istemci; });
  EXPECT_TRUE(bitti) << "açık oturum kapanmadı";
  if (!bitti) {
    ::kill(istemci, SIGKILL);
    ::waitpid(istemci, nullptr, 0);
  }
  EXPECT_FALSE(SFTP(site.kullanici, p2, "ls\n").Basarili());

  // Switching off again: not a member any more, gpasswd is skipped, still fine.
  c = OrtakAjan().Cagir(site.Istek("sftp_kapat"));
  EXPECT_FALSE(c.hata) << *c.hata;

  // On again after off: unlocked by the new password, member again.
  c = OrtakAjan().Cagir(site.Istek("sftp_ac"));
  ASSERT_FALSE(c.hata) << *c.hata;
  EXPECT_TRUE(site.Grupta());
  EXPECT_TRUE(SFTP(site.kullanici, c.yanit->Parola, "ls\n").Basarili());
  OrtakAjan().Cagir(site.Istek("sftp_kapat"));
}

TEST_F(SFTPKum, YabanciSiteVeGrupsuzSunucu) {
  SFTPSitesi site(932, "sftp-b.example");
  // A domain that is not the site's: refused before anything changes.
  auto r = site.Istek("sftp_ac");
  r.Domain = "sftp-a.example";
  auto c = OrtakAjan().Cagir(r);
  ASSERT_TRUE(c.hata);
  EXPECT_FALSE(site.Grupta());

  const std::string golge = site.Golge();
  ASSERT_TRUE(Calistir({"groupdel", "sftp-siteler"}).Basarili());
  c = OrtakAjan().Cagir(site.Istek("sftp_ac"));
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(*c.hata, "SFTP bu sunucuda kurulu değil");
  EXPECT_EQ(site.Golge(), golge);
  // Switching off needs no group: the account is locked all the same.
  c = OrtakAjan().Cagir(site.Istek("sftp_kapat"));
  EXPECT_FALSE(c.hata) << *c.hata;
  EXPECT_NE(site.Golge().find(":!"), std::string::npos) << site.Golge();
  ASSERT_TRUE(Calistir({"groupadd", "--system", "sftp-siteler"}).Basarili());
}

}  // namespace
