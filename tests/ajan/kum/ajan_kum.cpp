// The agent program on its real socket inside the sandbox: who may talk to
// it, what it refuses, what it logs, the operation lock, databases, disk and
// resource usage.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>

#include "ajan_sureci.h"
#include "metin/fd.h"

namespace {

namespace fs = std::filesystem;
using kumtest::AjanSureci;
using kumtest::Calistir;
using kumtest::OrtakAjan;

// A site made by hand the way site creation leaves it, as far as the
// commands tested here look: the user and the public folder it owns.
struct ElSitesi {
  int64_t id;
  std::string domain;
  // A failed step is recorded by EXPECT and the constructor goes on. Nothing removes the user or
  // the folder afterwards, so a test that makes a site needs an id and a domain no other test
  // uses.
  ElSitesi(int64_t n, std::string d) : id(n), domain(std::move(d)) {
    std::string kullanici = "site" + std::to_string(id);
    auto s = Calistir({"useradd", "--home-dir", "/srv/sites/" + domain, "--no-create-home", "--shell",
                       "/usr/sbin/nologin", "--user-group", kullanici});
    EXPECT_TRUE(s.Basarili()) << s.cikti << s.hata_cikti;
    // getpwnam returns static storage that the next lookup may overwrite, so the ids are used
    // before any other lookup.
    passwd* pw = ::getpwnam(kullanici.c_str());
    EXPECT_NE(pw, nullptr);
    fs::create_directories("/srv/sites/" + domain + "/public");
    if (pw) EXPECT_EQ(::chown(("/srv/sites/" + domain + "/public").c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  // Id and domain are filled in together. Tests that need a mismatch overwrite one of them on the
  // returned request.
  ajanproto::Request Istek(const std::string& komut) const {
    ajanproto::Request r;
    r.Komut = komut;
    r.SiteID = id;
    r.Domain = domain;
    return r;
  }
};

// These tests add system users and databases as root, so only the exact value "1" lets them run.
bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

class AjanKum : public ::testing::Test {
 protected:
  // The skip has to come first: OrtakAjan() starts the agent on its first use, and outside the
  // sandbox that must not happen.
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }
};

// Raw exchange: writes the bytes, half-closes, returns everything read.
std::string HamKonus(const std::string& soket, const std::string& veri) {
  metin::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // At most size - 1 bytes are copied into a structure that was zeroed, so the path always ends in
  // a null byte.
  std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
  // The marker text keeps a failed connection apart from the empty string, which means that the
  // agent closed without answering.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "<bağlanamadı>";
  size_t yazilan = 0;
  while (yazilan < veri.size()) {
    // The agent may close while a large request is still being sent. MSG_NOSIGNAL turns the
    // SIGPIPE that would end the test program into an error, after which the function still goes
    // on to read.
    ssize_t n = ::send(fd.get(), veri.data() + yazilan, veri.size() - yazilan, MSG_NOSIGNAL);
    if (n <= 0) break;
    yazilan += static_cast<size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read error ends the loop just as end of stream does, so whatever arrived before it is
    // still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// rfind with position 0 can match only at the start of a line, so this counts lines that begin
// with the given text.
size_t Say(const std::vector<std::string>& satirlar, const std::string& on) {
  return static_cast<size_t>(std::count_if(satirlar.begin(), satirlar.end(),
                                           [&](const std::string& s) { return s.rfind(on, 0) == 0; }));
}

TEST_F(AjanKum, SoketSahibiVeIzinleri) {
  struct stat st{};
  ASSERT_EQ(::stat(OrtakAjan().soket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Mode 0660 with owner root and the panel's group decides who can connect at all. The agent's
  // own check of the caller comes after that and is tested separately below.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 0u);
  passwd* panel = ::getpwnam("norvik-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(st.st_gid, panel->pw_gid);
  auto b = OrtakAjan().Cagir("bilgi");
  ASSERT_TRUE(b.yanit) << b.hata.value_or("");
  EXPECT_TRUE(b.yanit->OK);
  EXPECT_GT(b.yanit->HTTPPort, 0);
}

// In a child: joins the panel's group (so the socket's mode lets it connect),
// becomes `uid` and asks for bilgi. Exit 0: answered, 1: no answer.
int BaskaKullanicidan(uid_t uid, gid_t grup) {
  pid_t pid = ::fork();
  // The child leaves through _exit on both paths. A normal exit would run the destructor of its
  // copy of the shared agent object and stop the parent's agent. The agent must also be running
  // before the fork, which SetUp ensures; otherwise the child would start one.
  if (pid == 0) {
    gid_t gruplar[] = {grup};
    // Groups and gid are set before setuid, because after it the process no longer has the right
    // to change them. Exit 2 marks a failed switch, so it is not mistaken for a refusal.
    if (::setgroups(1, gruplar) != 0 || ::setgid(grup) != 0 || ::setuid(uid) != 0) ::_exit(2);
    auto s = OrtakAjan().Cagir("bilgi");
    ::_exit(s.yanit && s.yanit->OK ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child ended by a signal gives -1, which matches none of its own exit codes.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(AjanKum, YalnizRootVePanelKullanicisi) {
  passwd* panel = ::getpwnam("norvik-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(BaskaKullanicidan(panel->pw_uid, panel->pw_gid), 0);
  // This uid carries the panel's group and so gets past the socket's mode. The result 1 shows that
  // the agent itself refuses by user id.
  EXPECT_EQ(BaskaKullanicidan(65534, panel->pw_gid), 1);
  auto g = OrtakAjan().Gunluk();
  EXPECT_NE(g.find("REDDEDİLDİ: izinsiz bağlantı (uid=65534, hata=<nil>)"), std::string::npos) << g;
  // The daemon goes on serving.
  EXPECT_TRUE(OrtakAjan().Cagir("bilgi").yanit->OK);
}

TEST_F(AjanKum, BuyukVeBozukIstekCevapsiz) {
  const auto& s = OrtakAjan().soket();
  // 17u << 20 is 17 MiB, one above the limit named in the log line. The JSON is otherwise well
  // formed, so size is the only ground for refusing it.
  std::string buyuk = R"({"komut":"bilgi","icerik":")" + std::string(17u << 20, 'a') + "\"}\n";
  EXPECT_EQ(HamKonus(s, buyuk), "");
  EXPECT_EQ(HamKonus(s, "{\"komut\": bilgi}\n"), "");
  // There is no newline here: the half-close in HamKonus is what ends the request.
  EXPECT_EQ(HamKonus(s, "merhaba"), "");
  // A request with unknown keys is served; the daemon still answers.
  auto cevap = ajanproto::CevapCoz(HamKonus(s, R"({"komut":"bilgi","baska":1})" "\n"));
  EXPECT_TRUE(cevap.OK);
  auto g = OrtakAjan().Gunluk();
  EXPECT_NE(g.find("geçersiz istek: istek 16 MiB sınırını aşıyor"), std::string::npos) << g;
  EXPECT_TRUE(OrtakAjan().Cagir("bilgi").yanit->OK);
}

TEST_F(AjanKum, KomutBasinaBirGunlukSatiri) {
  // The log file is shared by the tests of this program, so only lines added after this count are
  // looked at.
  auto once = OrtakAjan().GunlukSatirlari();
  for (auto k : {"bilgi", "disk", "dosya_liste", "dosya_oku", "yedek_durum", "komut_yok", "bilgi"}) OrtakAjan().Cagir(k);
  auto sonra = OrtakAjan().GunlukSatirlari();
  ASSERT_GE(sonra.size(), once.size());
  std::vector<std::string> yeni(sonra.begin() + static_cast<long>(once.size()), sonra.end());
  // Seven calls leave four lines: bilgi twice, disk and komut_yok. The two dosya_ commands and
  // yedek_durum are not logged.
  EXPECT_EQ(yeni.size(), 4u);
  EXPECT_EQ(Say(yeni, "komut=bilgi site_id=0 domain=\"\" php=\"\" yol=\"\" ad=\"\" ok=true süre="), 2u);
  EXPECT_EQ(Say(yeni, "komut=disk "), 1u);
  EXPECT_EQ(Say(yeni, "komut=komut_yok "), 1u);
  EXPECT_EQ(Say(yeni, "komut=dosya_"), 0u);
  EXPECT_EQ(Say(yeni, "komut=yedek_durum"), 0u);
  // Two yes-or-no results are compared for each line, so the error must stand on the komut_yok
  // line and on no other. The quotes within the error are escaped in the log.
  for (auto& s : yeni) EXPECT_EQ(s.find("hata=\"bilinmeyen komut: \\\"komut_yok\\\"\"") != std::string::npos,
                                 s.rfind("komut=komut_yok", 0) == 0)
      << s;
}

std::string RootSQL(const std::string& sql) {
  // The SQL goes in on standard input, and the options drop headers and table borders, so a count
  // can be compared as plain text such as "0\n".
  auto s = Calistir({"mariadb", "--batch", "--skip-column-names"}, sql);
  EXPECT_TRUE(s.Basarili()) << s.cikti << s.hata_cikti;
  return s.cikti;
}

TEST_F(AjanKum, VeritabaniEkleParolaSil) {
  ElSitesi site(901, "veri.example");
  auto r = site.Istek("db_ekle");
  // Only the suffix is sent. The agent puts the site's user name before it, so site 901 and "wp"
  // give site901_wp, which serves as both database and account name.
  r.DBEk = "wp";
  auto ek = OrtakAjan().Cagir(r);
  ASSERT_TRUE(ek.yanit && ek.yanit->OK) << ek.hata.value_or("");
  EXPECT_EQ(ek.yanit->DBAdi, "site901_wp");
  std::string parola = ek.yanit->Parola;
  EXPECT_EQ(parola.size(), 24u);

  // The password logs in and sees only its own database.
  auto gir = [](const std::string& p, const std::string& sql) {
    return Calistir({"mariadb", "-u", "site901_wp", "-p" + p, "--batch", "--skip-column-names", "-e", sql});
  };
  auto dbler = gir(parola, "SHOW DATABASES");
  ASSERT_TRUE(dbler.Basarili()) << dbler.hata_cikti;
  EXPECT_EQ(dbler.cikti, "information_schema\nsite901_wp\n");
  // This table is also what the dump made on deletion is searched for further down.
  EXPECT_TRUE(gir(parola, "CREATE TABLE site901_wp.t (x TEXT); INSERT INTO site901_wp.t VALUES (REPEAT('a', 5000))")
                  .Basarili());
  // The underscore of the grant matches only itself: no look-alike database.
  EXPECT_FALSE(gir(parola, "CREATE DATABASE site901xwp").Basarili());

  auto tekrar = OrtakAjan().Cagir(r);
  EXPECT_EQ(tekrar.hata.value_or(""), "site901_wp veritabanı zaten var");
  // One name for each rule: a capital letter, a leading digit, a hyphen, an empty name and one of
  // 18 characters.
  for (auto ek_ad : {"Wp", "1a", "a-b", "", "a23456789012345678"}) {
    auto b = site.Istek("db_ekle");
    b.DBEk = ek_ad;
    EXPECT_EQ(OrtakAjan().Cagir(b).hata.value_or(""), "geçersiz veritabanı adı") << ek_ad;
  }
  auto yabanci = site.Istek("db_ekle");
  yabanci.DBEk = "x";
  // The domain still exists but no user site902 does, so the request stops at the user lookup.
  yabanci.SiteID = 902;
  EXPECT_EQ(OrtakAjan().Cagir(yabanci).hata.value_or(""), "site902 kullanıcısı bulunamadı");

  // disk sees the folder and the database.
  auto d = OrtakAjan().Cagir("disk");
  ASSERT_TRUE(d.yanit && d.yanit->OK);
  EXPECT_TRUE(d.yanit->SiteDisk.count("veri.example"));
  EXPECT_GT(d.yanit->DBBoyut["site901_wp"], 0);

  auto p = site.Istek("db_parola");
  p.DBEk = "wp";
  auto yeni = OrtakAjan().Cagir(p);
  ASSERT_TRUE(yeni.yanit && yeni.yanit->OK) << yeni.hata.value_or("");
  // A new password replaces the old one at once: the next two logins show that only the new one
  // works.
  EXPECT_NE(yeni.yanit->Parola, parola);
  EXPECT_TRUE(gir(yeni.yanit->Parola, "SELECT 1").Basarili());
  EXPECT_FALSE(gir(parola, "SELECT 1").Basarili());
  p.DBEk = "yok";
  EXPECT_EQ(OrtakAjan().Cagir(p).hata.value_or(""), "site901_yok veritabanı bulunamadı");

  auto sil = site.Istek("db_sil");
  sil.DBEk = "wp";
  auto s = OrtakAjan().Cagir(sil);
  ASSERT_TRUE(s.yanit && s.yanit->OK) << s.hata.value_or("");
  // Deletion has to remove the account as well as the database, since creation made both under one
  // name.
  EXPECT_EQ(RootSQL("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'site901_wp';"), "0\n");
  EXPECT_EQ(RootSQL("SELECT COUNT(*) FROM mysql.user WHERE User = 'site901_wp';"), "0\n");
  bool dokum = false;
  for (auto& e : fs::directory_iterator("/srv/silinen"))
    if (e.path().filename().string().rfind("site901_wp-", 0) == 0) {
      dokum = true;
      // The dump holds the site's data, so only its owner may read it.
      EXPECT_EQ(fs::status(e).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      auto icerik = Calistir({"cat", e.path().string()}).cikti;
      EXPECT_NE(icerik.find("CREATE TABLE `t`"), std::string::npos);
    }
  EXPECT_TRUE(dokum);
  // Deleting a database that is not there fails in the dump and leaves no file.
  sil.DBEk = "yok";
  // The dump runs before the drop, so a failed dump cancels the deletion. Only the start of the
  // message is compared, because the rest is the cause of the failure.
  EXPECT_EQ(OrtakAjan().Cagir(sil).hata.value_or("").rfind("yedek alınamadı, silme iptal edildi: ", 0), 0u);
  for (auto& e : fs::directory_iterator("/srv/silinen"))
    EXPECT_NE(e.path().filename().string().rfind("site901_yok-", 0), 0u);
}

TEST_F(AjanKum, KaynakSahteDilimden) {
  ElSitesi site(903, "kaynak.example");
  const char* cg = std::getenv("KUM_CGROUP");
  // The fake slice must lie where the agent looks: in KUM_CGROUP when that is set and not empty,
  // otherwise at the usual cgroup mount point.
  std::string kok = cg && *cg ? cg : "/sys/fs/cgroup";
  std::string dilim = kok + "/norvik.slice/norvik-site903.slice";

  // Asked before the slice folder exists: the call succeeds with Etkin false and zero usage, and
  // the core count is still filled in.
  auto bos = OrtakAjan().Cagir(site.Istek("kaynak"));
  ASSERT_TRUE(bos.yanit && bos.yanit->OK) << bos.hata.value_or("");
  ASSERT_TRUE(bos.yanit->Kaynak);
  EXPECT_FALSE(bos.yanit->Kaynak->Etkin);
  EXPECT_GT(bos.yanit->Kaynak->Cekirdek, 0);
  EXPECT_EQ(bos.yanit->Kaynak->Bellek, 0);

  fs::create_directories(dilim);
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the agent is asked.
  auto yaz = [&](const std::string& ad, const std::string& icerik) { std::ofstream(dilim + "/" + ad) << icerik; };
  yaz("cpu.stat", "usage_usec 1000\nuser_usec 800\nsystem_usec 200\nnr_periods 10\nnr_throttled 3\n");
  yaz("memory.current", "52428800\n");
  yaz("memory.peak", "104857600\n");
  yaz("pids.current", "9\n");
  yaz("memory.events", "low 0\nhigh 0\nmax 2\noom 1\noom_kill 1\n");
  auto k = OrtakAjan().Cagir(site.Istek("kaynak"));
  ASSERT_TRUE(k.yanit && k.yanit->OK && k.yanit->Kaynak);
  auto& d = *k.yanit->Kaynak;
  EXPECT_TRUE(d.Etkin);
  EXPECT_EQ(d.Bellek, 52428800);
  EXPECT_EQ(d.BellekTepe, 104857600);
  EXPECT_EQ(d.Islem, 9);
  EXPECT_EQ(d.OOM, 1);
  EXPECT_EQ(d.Yavaslama, 3);
  EXPECT_EQ(d.CPU, 0);  // equal samples
  EXPECT_FALSE(d.PHPAktif);

  auto baska = site.Istek("kaynak");
  // The user of site 903 exists but the other domain has no folder, and the error names the exact
  // path that was looked for.
  baska.Domain = "baska.example";
  EXPECT_EQ(OrtakAjan().Cagir(baska).hata.value_or(""),
            "site klasörü bulunamadı: /srv/sites/baska.example/public");
}

// A mariadb in front of the real one that holds the existence check of a new
// database until the gate file goes, and marks that it was reached.
std::string KapiliMariaDB(const std::string& klasor) {
  fs::create_directories(klasor + "/bin");
  std::string betik = klasor + "/bin/mariadb";
  // The script has to read standard input to look at the SQL, so it pipes the same text on to the
  // real client. The wait ends after 1200 rounds of 0.05 s, about a minute, so a test that stops
  // early does not leave it hanging.
  std::ofstream(betik) << "#!/bin/sh\n"
                          "sql=$(cat)\n"
                          "case \"$sql\" in *\"SCHEMA_NAME = \"*)\n"
                          "  echo x >> " << klasor << "/girildi\n"
                          "  n=0; while [ -e " << klasor << "/kapi ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done;;\n"
                          "esac\n"
                          "printf '%s' \"$sql\" | exec /usr/bin/mariadb \"$@\"\n";
  fs::permissions(betik, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return klasor + "/bin";
}

// An arrival at the gate appends one line, so the line count is the number of commands that got
// there. A missing file counts as 0.
size_t GirisSayisi(const std::string& klasor) {
  std::ifstream f(klasor + "/girildi");
  size_t n = 0;
  for (std::string s; std::getline(f, s);) ++n;
  return n;
}

TEST_F(AjanKum, KilitliKomutBeklerDigerleriHemenCevaplanir) {
  ElSitesi site(904, "kilit.example");
  std::string klasor = "/run/kum-kilit";
  std::string bin = KapiliMariaDB(klasor);
  // The gate must exist before the first command is sent, or that command would run straight
  // through.
  std::ofstream(klasor + "/kapi") << "";
  // The script's folder comes first in PATH, so this agent finds the gated mariadb, while the
  // shared agent keeps the real one.
  AjanSureci a("/run/norvik-ajan/kilit.sock", {{"PATH", bin + ":" + std::getenv("PATH")}});
  ASSERT_TRUE(a.Hazir()) << a.Gunluk();

  auto r1 = site.Istek("db_ekle");
  r1.DBEk = "bir";
  // The future of std::async waits in its destructor, so leaving the test early still waits for
  // this call. The gate's time limit keeps that wait finite.
  auto birinci = std::async(std::launch::async, [&] { return a.Cagir(r1); });
  // Wait (bounded) until the first command is inside its handler.
  for (int i = 0; i < 500 && GirisSayisi(klasor) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop gives up after 500 rounds of 20 ms, about 10 s, so a command that never arrives fails
  // here.
  ASSERT_EQ(GirisSayisi(klasor), 1u);

  // Declared before the future whose thread sets it, so it is still alive when that future waits
  // in its destructor.
  std::atomic<bool> ikinci_bitti{false};
  auto r2 = site.Istek("db_ekle");
  r2.DBEk = "iki";
  auto ikinci = std::async(std::launch::async, [&] {
    auto s = a.Cagir(r2);
    ikinci_bitti = true;
    return s;
  });
  // Unlocked commands are answered while the lock is held.
  auto d = a.Cagir("disk");
  EXPECT_TRUE(d.yanit && d.yanit->OK);
  auto k = a.Cagir(site.Istek("kaynak"));
  EXPECT_TRUE(k.yanit && k.yanit->OK) << k.hata.value_or("");
  auto b = a.Cagir("bilgi");
  EXPECT_TRUE(b.yanit && b.yanit->OK);
  // The second locked command has not reached its handler.
  EXPECT_FALSE(ikinci_bitti);
  // Had the second command run beside the first, it would have added its own line on reaching the
  // existence check.
  EXPECT_EQ(GirisSayisi(klasor), 1u);

  // Removing the gate file lets the first command finish, which frees the lock for the second.
  fs::remove(klasor + "/kapi");
  auto s1 = birinci.get();
  auto s2 = ikinci.get();
  EXPECT_TRUE(s1.yanit && s1.yanit->OK) << s1.hata.value_or("");
  EXPECT_TRUE(s2.yanit && s2.yanit->OK) << s2.hata.value_or("");
  EXPECT_EQ(GirisSayisi(klasor), 2u);
  // Dropped so that a repeated run in the same sandbox does not find the names taken.
  RootSQL("DROP DATABASE site904_bir; DROP DATABASE site904_iki;");
}

// useradd held at a gate the same way: site creation holds the lock meanwhile.
std::string KapiliUseradd(const std::string& klasor) {
  fs::create_directories(klasor + "/bin");
  std::string betik = klasor + "/bin/useradd";
  // Unlike the mariadb script there is nothing to inspect, so any useradd run through it stops at
  // the gate.
  std::ofstream(betik) << "#!/bin/sh\n"
                          "echo x >> " << klasor << "/girildi\n"
                          "n=0; while [ -e " << klasor << "/kapi ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                          "exec /usr/sbin/useradd \"$@\"\n";
  fs::permissions(betik, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return klasor + "/bin";
}

TEST_F(AjanKum, SiteEklenirkenKilitliKomutBekler) {
  auto b = OrtakAjan().Cagir("bilgi");
  ASSERT_TRUE(b.yanit && b.yanit->OK);
  if (b.yanit->PHPSurumleri.empty()) GTEST_SKIP() << "PHP-FPM kurulu değil";
  // Made before the gated agent starts and by this program, whose own PATH is unchanged, so this
  // useradd does not meet the gate.
  ElSitesi site(906, "bekleyen.example");
  std::string klasor = "/run/kum-kilit-site";
  std::string bin = KapiliUseradd(klasor);
  std::ofstream(klasor + "/kapi") << "";
  AjanSureci a("/run/norvik-ajan/kilit-site.sock", {{"PATH", bin + ":" + std::getenv("PATH")}});
  ASSERT_TRUE(a.Hazir()) << a.Gunluk();

  ajanproto::Request ekle;
  ekle.Komut = "site_ekle";
  ekle.SiteID = 905;
  ekle.Domain = "kilitli.example";
  ekle.PHP = b.yanit->PHPSurumleri.back();
  auto birinci = std::async(std::launch::async, [&] { return a.Cagir(ekle); });
  for (int i = 0; i < 500 && GirisSayisi(klasor) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(GirisSayisi(klasor), 1u);

  std::atomic<bool> ikinci_bitti{false};
  // The waiting command belongs to site 906 while site 905 is being created, so the lock covers
  // the whole agent and not one site.
  auto db = site.Istek("db_ekle");
  db.DBEk = "bekle";
  auto ikinci = std::async(std::launch::async, [&] {
    auto s = a.Cagir(db);
    ikinci_bitti = true;
    return s;
  });
  EXPECT_TRUE(a.Cagir("disk").yanit->OK);
  auto k = a.Cagir(site.Istek("kaynak"));
  EXPECT_TRUE(k.yanit && k.yanit->OK) << k.hata.value_or("");
  EXPECT_FALSE(ikinci_bitti);

  fs::remove(klasor + "/kapi");
  auto s1 = birinci.get();
  auto s2 = ikinci.get();
  EXPECT_TRUE(s1.yanit && s1.yanit->OK) << s1.hata.value_or("");
  EXPECT_TRUE(s2.yanit && s2.yanit->OK) << s2.hata.value_or("");
  RootSQL("DROP DATABASE site906_bekle;");
}

TEST_F(AjanKum, DurdurmaSoketiKaldirir) {
  // A file left at the path (as after a crash) is replaced at start.
  std::ofstream("/run/norvik-ajan/dur.sock") << "eski";
  AjanSureci a("/run/norvik-ajan/dur.sock");
  ASSERT_TRUE(a.Hazir()) << a.Gunluk();
  struct stat st{};
  ASSERT_EQ(::stat("/run/norvik-ajan/dur.sock", &st), 0);
  // The path held a plain file before the start, so finding a socket here proves that it was
  // replaced.
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE(a.Cagir("bilgi").yanit->OK);
  // SIGTERM ends the daemon and removes the socket.
  ::kill(a.pid(), SIGTERM);
  for (int i = 0; i < 250 && fs::exists("/run/norvik-ajan/dur.sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists("/run/norvik-ajan/dur.sock"));
  // The log line is waited for on its own, since it need not be written yet when the socket
  // disappears. Both waits end after 250 rounds of 20 ms, about 5 s.
  for (int i = 0; i < 250 && a.Gunluk().find("ajan durduruldu") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The ended process stays unreaped until the AjanSureci destructor waits for it, so its id is
  // not reused and the second SIGTERM sent there reaches no other process.
  EXPECT_NE(a.Gunluk().find("ajan durduruldu"), std::string::npos);
}

}  // namespace

namespace {

std::string AjanProgrami() { return std::string(NORVIK_DERLEME) + "/cmd/ajan/ajan"; }

TEST_F(AjanKum, IsKipiVeBaslangicHatalari) {
  struct D {
    std::vector<std::string> args;
    int cikis;
    std::string cikti, hata;
  };
  const std::string kullanim =
      "hata: kullanım: ajan [yedek-al | geri-yukle <yedek-id> <site-id> <domain> <kapsam> [once-yedek] | zaman-ac "
      "<yedek-id> <site-id> <domain> <php> <panel-adresi> | posta-tasi <adres> | guncelle <sürüm> | surum]\n";
  // A result goes to standard output with exit 0, and errors go to standard error with exit 1. A
  // surplus argument and a wrong last word both give the usage text, while "b" as a site number
  // has a message of its own.
  for (const D& d : std::vector<D>{
           {{"surum"}, 0, "1.0.2\n", ""},
           {{"surum", "x"}, 1, "", kullanim},
           {{"geri-yukle", "a", "1", "d", "hepsi", "yes"}, 1, "", kullanim},
           {{"zaman-ac", "a", "b", "d", "8.3", "u"}, 1, "", "hata: geçersiz site numarası\n"},
           {{"yedek-al"}, 1, "", "hata: yedekleme kurulu değil (server/05-yedekleme.sh çalıştırılmamış)\n"},
       }) {
    std::vector<std::string> argv{AjanProgrami()};
    argv.insert(argv.end(), d.args.begin(), d.args.end());
    auto s = Calistir(argv);
    EXPECT_EQ(s.cikis, d.cikis) << d.args[0];
    EXPECT_EQ(s.cikti, d.cikti) << d.args[0];
    EXPECT_EQ(s.hata_cikti, d.hata) << d.args[0];
  }
  // Both modes refuse to run as anyone but root.
  auto kullanici = Calistir({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", AjanProgrami(), "surum"});
  EXPECT_EQ(kullanici.cikis, 1);
  EXPECT_EQ(kullanici.hata_cikti, "ajan root olarak çalışmalı\n");

  metin::Komut k{{AjanProgrami()}};
  // This list replaces the inherited environment, so PATH has to be given again. The named panel
  // user does not exist.
  k.ortam = std::vector<std::string>{"PATH=/usr/bin:/bin", "AJAN_SOCKET=/run/norvik-ajan/yok.sock",
                                     "AJAN_PANEL_USER=olmayan-kullanici"};
  k.ciktiyi_ayir = true;
  auto yok = metin::Calistir(k);
  EXPECT_EQ(yok.cikis, 1);
  EXPECT_EQ(yok.hata_cikti.rfind("panel kullanıcısı bulunamadı: ", 0), 0u) << yok.hata_cikti;
  // The panel user is looked up before the socket is made, so a failed start leaves nothing at the
  // path.
  EXPECT_FALSE(fs::exists("/run/norvik-ajan/yok.sock"));
}

}  // namespace
