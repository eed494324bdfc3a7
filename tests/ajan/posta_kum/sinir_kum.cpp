// Sending limits through the real agent, Redis, Rspamd and Postfix of
// `kum.sh --posta`: the map and the rule the agent installs, the counting
// script on the real Redis, refusals at SMTP, the status and reopening. The
// tests build on each other in order; the last one takes the rule away again.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

#include "ajan_sureci.h"
#include "ajan/posta/gonderim.h"
#include "ajanproto/kayitlar.h"
#include "metin/metin.h"

namespace {

namespace fs = std::filesystem;
using kumtest::Calistir;
using kumtest::Cevap;
using kumtest::OrtakAjan;

std::string Ortam(const char* ad) { return std::getenv(ad) ? std::getenv(ad) : ""; }
bool KumIcinde() { return Ortam("KUM") == "1" && !Ortam("KUM_REDIS_PORT").empty(); }

const char* kHarita = "/etc/rspamd/norvik-gonderim.map";
const char* kKural = "/etc/rspamd/local.d/rspamd.lua";
const std::string kParola = "sinir-parolasi-42";

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void Yaz(const std::string& yol, const std::string& icerik) { std::ofstream(yol, std::ios::binary) << icerik; }
bool Var(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0;
}
uid_t Uid(const std::string& ad) {
  passwd* pw = ::getpwnam(ad.c_str());
  return pw ? pw->pw_uid : 0;
}

// redis-cli against Rspamd's Redis as `kullanici`, signed in with `parola`
// when one is given.
metin::KomutSonucu RedisCLI(std::vector<std::string> args, const std::string& parola,
                            const std::string& kullanici = "root") {
  metin::Komut k;
  if (kullanici != "root") k.argv = {"runuser", "-u", kullanici, "--"};
  k.argv.insert(k.argv.end(), {"redis-cli", "-h", "127.0.0.1", "-p", Ortam("KUM_REDIS_PORT"), "--raw"});
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.ortam = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  if (!parola.empty()) k.ortam->push_back("REDISCLI_AUTH=" + parola);
  k.ciktiyi_ayir = true;
  return metin::Calistir(k);
}
std::string RedisParolasi() {
  std::string p;
  EXPECT_TRUE(ajan::posta::redisParolasi(Oku(ajan::posta::kRspamdRedis), p));
  return p;
}
std::string Redis(std::vector<std::string> args) {
  auto s = RedisCLI(std::move(args), RedisParolasi());
  EXPECT_TRUE(s.Basarili()) << s.cikti << s.hata_cikti;
  return std::string(metin::Kirp(s.cikti));
}
// Every nk: key with its value, sorted: a picture of what the rule keeps.
std::string RedisIzi() {
  std::istringstream ss(Redis({"--scan", "--pattern", "nk:*"}));
  std::vector<std::string> k;
  for (std::string s; ss >> s;) k.push_back(s);
  std::sort(k.begin(), k.end());
  std::string iz;
  for (auto& a : k) iz += a + "=" + Redis({"GET", a}) + "\n";
  return iz;
}
void RedisTemizle() {
  std::istringstream ss(Redis({"--scan", "--pattern", "nk:*"}));
  for (std::string s; ss >> s;) Redis({"DEL", s});
}

std::string Saat(int64_t once = 0) { return ajan::posta::saatDamgasi(::time(nullptr) - once); }

ajanproto::CallSonucu SinirYaz(std::optional<ajanproto::GonderimSinir> s) {
  ajanproto::Request r;
  r.Komut = "gonderim_yaz";
  r.Gonderim = s;
  return OrtakAjan().Cagir(r);
}

int ReloadSayisi() {
  std::istringstream ss(Oku(Ortam("KUM_SYSTEMCTL_LOG")));
  int n = 0;
  for (std::string s; std::getline(ss, s);)
    if (s == "systemctl reload rspamd") ++n;
  return n;
}

ajanproto::CallSonucu SiteKomut(const char* komut, int64_t id, const char* alan) {
  ajanproto::Request r;
  r.Komut = komut;
  r.SiteID = id;
  r.Domain = alan;
  r.PHP = "8.2";
  return OrtakAjan().Cagir(r);
}

std::string Python(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", std::string(NORVIK_KAYNAK) + "/tests/ajan/posta_kum/posta_yardim.py"});
  auto s = Calistir(args);
  return std::string(metin::Kirp(s.cikti + (s.Basarili() ? "" : " [" + s.DurumMetni() + "] " + s.hata_cikti)));
}

std::string Alicilar(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + ("dis" + std::to_string(i) + "@uzak.test");
  return s;
}

// One message straight to Rspamd's scanner, as Postfix's milter would pass it.
std::string Rspamc(std::vector<std::string> args, const std::string& ileti) {
  args.insert(args.begin(), {"rspamc", "-h", Ortam("KUM_RSPAMD_NORMAL")});
  auto s = Calistir(args, ileti);
  return s.cikti + s.hata_cikti;
}

bool Bekle(const std::function<bool()>& kosul, int saniye) {
  for (int i = 0; i < saniye * 10; ++i) {
    if (kosul()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return kosul();
}

const std::string kIleti = "From: <info@a.test>\r\nTo: <dis@uzak.test>\r\nSubject: sinama\r\n\r\nMerhaba.\r\n";

class SinirKum : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!KumIcinde()) return;
    for (auto [id, d] : {std::pair<int64_t, const char*>{1, "a.test"}, {2, "b.test"}})
      if (!Var(std::string("/srv/sites/") + d)) SiteKomut("site_ekle", id, d);
    ajanproto::Request r;
    r.Komut = "posta_yaz";
    ajanproto::PostaAyar a;
    ajanproto::PostaAlan al;
    al.Domain = "a.test";
    ajanproto::PostaKutu k;
    k.Ad = "info";
    k.Kota = 100;
    k.Parola = kParola;
    al.Kutular = std::vector<ajanproto::PostaKutu>{k};
    a.Alanlar = std::vector<ajanproto::PostaAlan>{al};
    r.Posta = a;
    auto c = OrtakAjan().Cagir(r);
    if (c.hata) std::fprintf(stderr, "posta_yaz: %s\n", c.hata->c_str());
    // Beside the real sites: a site folder owned by a user that only looks
    // like a site, one whose public folder is a link, and site 10.
    for (const char* u : {"site10", "site05"})
      if (!Uid(u)) Calistir({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", u});
    fs::create_directories("/srv/sites/on.test/public");
    fs::create_directories("/srv/sites/sifir.test/public");
    fs::create_directories("/srv/sites/bag.test");
    std::error_code ec;
    fs::create_directory_symlink("/srv/sites/on.test/public", "/srv/sites/bag.test/public", ec);
    Calistir({"chown", "site10:", "/srv/sites/on.test/public"});
    Calistir({"chown", "site05:", "/srv/sites/sifir.test/public"});
  }
  static void TearDownTestSuite() {
    if (!KumIcinde()) return;
    for (const char* d : {"on.test", "sifir.test", "bag.test"}) fs::remove_all(std::string("/srv/sites/") + d);
  }
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum.sh --posta içinde";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }
};

std::string BeklenenHarita(int64_t site, int64_t kutu, bool uc = false) {
  std::vector<std::string> g = {
      "alan:a.test 1", "uid:" + std::to_string(Uid("site1")) + " 1", "site:1 1",
      "alan:b.test 2", "uid:" + std::to_string(Uid("site2")) + " 2", "site:2 2",
      "alan:on.test 10", "uid:" + std::to_string(Uid("site10")) + " 10", "site:10 10",
  };
  if (uc) g.insert(g.end(), {"alan:c.test 3", "uid:" + std::to_string(Uid("site3")) + " 3", "site:3 3"});
  std::sort(g.begin(), g.end());
  return "# NORVIKANT Panel ajanı tarafından üretilir, elle düzenlemeyin.\nsinir:site " + std::to_string(site) +
         "\nsinir:kutu " + std::to_string(kutu) + "\n" + metin::Birlestir(g, "\n") + "\n";
}

TEST_F(SinirKum, YazHaritaKuralVeKotuGirdi) {
  ::unlink(kKural);
  ::unlink(kHarita);
  int reload = ReloadSayisi();
  ASSERT_EQ(Cevap(SinirYaz(ajanproto::GonderimSinir{300, 100})), "");
  std::string harita = Oku(kHarita);
  EXPECT_EQ(harita, BeklenenHarita(300, 100));
  EXPECT_LT(harita.find("site:10 10"), harita.find("site:2 2"));
  EXPECT_EQ(Oku(kKural), ajan::posta::gonderimKurali());
  struct stat st{};
  ASSERT_EQ(::stat(kKural, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(kHarita, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto t = Calistir({"rspamadm", "configtest"});
  EXPECT_TRUE(t.Basarili()) << t.cikti << t.hata_cikti;
  EXPECT_EQ(ReloadSayisi(), reload + 1);

  // Other limits: only the map changes, with no test and no reload.
  ASSERT_EQ(::stat(kKural, &st), 0);
  auto ino = st.st_ino;
  ASSERT_EQ(Cevap(SinirYaz(ajanproto::GonderimSinir{400, 150})), "");
  EXPECT_EQ(Oku(kHarita), BeklenenHarita(400, 150));
  ASSERT_EQ(::stat(kKural, &st), 0);
  EXPECT_EQ(st.st_ino, ino);
  EXPECT_EQ(ReloadSayisi(), reload + 1);

  // Site creation and deletion keep the entries current, without reload.
  ASSERT_EQ(Cevap(SiteKomut("site_ekle", 3, "c.test")), "");
  EXPECT_EQ(Oku(kHarita), BeklenenHarita(400, 150, true));
  ASSERT_EQ(Cevap(SiteKomut("site_sil", 3, "c.test")), "");
  EXPECT_EQ(Oku(kHarita), BeklenenHarita(400, 150));
  EXPECT_EQ(ReloadSayisi(), reload + 1);

  struct {
    const char* ad;
    std::optional<ajanproto::GonderimSinir> s;
    std::string hata;
  } tablo[] = {
      {"kayıt yok", std::nullopt, "gönderim sınırı gönderilmedi"},
      {"az", ajanproto::GonderimSinir{9, 9}, "gönderim sınırı saatte 10-20000 alıcı arasında olmalı"},
      {"çok", ajanproto::GonderimSinir{20001, 100}, "gönderim sınırı saatte 10-20000 alıcı arasında olmalı"},
      {"kutu siteden büyük", ajanproto::GonderimSinir{100, 200}, "posta kutusu sınırı site sınırından büyük olamaz"},
  };
  for (auto& d : tablo) {
    EXPECT_EQ(Cevap(SinirYaz(d.s)), d.hata) << d.ad;
    EXPECT_EQ(Oku(kHarita), BeklenenHarita(400, 150)) << d.ad;
  }
  fs::rename("/etc/rspamd/local.d", "/etc/rspamd/local.d.yok");
  EXPECT_EQ(Cevap(SinirYaz(ajanproto::GonderimSinir{500, 200})), "e-posta sunucusu kurulu değil (server/08-eposta.sh)");
  fs::rename("/etc/rspamd/local.d.yok", "/etc/rspamd/local.d");
  EXPECT_EQ(Oku(kHarita), BeklenenHarita(400, 150));
}

TEST_F(SinirKum, BozukAyardaKuralGeriAlinir) {
  const std::string bozuk = "/etc/rspamd/local.d/phishing.conf";
  ASSERT_FALSE(Var(bozuk));
  int reload = ReloadSayisi();
  ::unlink(kKural);
  Yaz(bozuk, "bozuk = {\n");
  auto c = SinirYaz(ajanproto::GonderimSinir{600, 250});
  EXPECT_TRUE(metin::BasliyorMu(Cevap(c), "Rspamd ayarı hatalı: rspamadm configtest: ")) << Cevap(c);
  EXPECT_FALSE(Var(kKural));
  EXPECT_EQ(Oku(kHarita), BeklenenHarita(600, 250));

  Yaz(kKural, "-- önceki kural\n");
  c = SinirYaz(ajanproto::GonderimSinir{700, 250});
  EXPECT_TRUE(metin::BasliyorMu(Cevap(c), "Rspamd ayarı hatalı: ")) << Cevap(c);
  EXPECT_EQ(Oku(kKural), "-- önceki kural\n");
  EXPECT_EQ(Oku(kHarita), BeklenenHarita(700, 250));
  EXPECT_EQ(ReloadSayisi(), reload);
  ::unlink(bozuk.c_str());
  ::unlink(kKural);
}

// The script the rule installs, run by EVAL on the real Redis.
TEST_F(SinirKum, SayacBetigiRedisteCalisir) {
  RedisTemizle();
  const std::string betik = ajan::posta::gonderimSayacBetigi();
  ASSERT_FALSE(betik.empty());
  const std::string saat = "2000010100";
  auto eval = [&](const std::string& kutu, const std::string& site, int n, int kutu_sinir, int site_sinir) {
    std::string k = kutu.empty() ? "-" : kutu;
    return Redis({"EVAL", betik, "4", "nk:dur:kutu:" + k, "nk:dur:site:" + site, "nk:say:kutu:" + k + ":" + saat,
                  "nk:say:site:" + site + ":" + saat, std::to_string(n), std::to_string(kutu_sinir),
                  std::to_string(site_sinir), "1700000000", kutu.empty() ? "0" : "1"});
  };
  struct {
    const char* ad;
    std::string kutu, site;
    int n, kutu_sinir, site_sinir;
    std::string cevap, iz;
  } tablo[] = {
      {"kutu sınırı tam dolar", "k@a.test", "901", 3, 3, 10, "0",
       "nk:say:kutu:k@a.test:2000010100=3\nnk:say:site:901:2000010100=3\n"},
      {"kutu aşar, sayılır ve durur", "k@a.test", "901", 1, 3, 10, "1",
       "nk:dur:kutu:k@a.test=1700000000\nnk:say:kutu:k@a.test:2000010100=4\nnk:say:site:901:2000010100=4\n"},
      {"durmuş kutu sayılmaz", "k@a.test", "901", 5, 3, 10, "1",
       "nk:dur:kutu:k@a.test=1700000000\nnk:say:kutu:k@a.test:2000010100=4\nnk:say:site:901:2000010100=4\n"},
      {"kutusuz ileti", "", "902", 10, 3, 10, "0", "nk:say:site:902:2000010100=10\n"},
      {"kutunun iletisi siteyi aşar, kutuya sayılmaz", "m@a.test", "902", 1, 50, 10, "2",
       "nk:dur:site:902=1700000000\nnk:say:site:902:2000010100=11\n"},
      {"durmuş site", "", "902", 1, 50, 10, "2", "nk:dur:site:902=1700000000\nnk:say:site:902:2000010100=11\n"},
      {"tek iletide sınırdan çok alıcı", "", "903", 11, 50, 10, "2",
       "nk:dur:site:903=1700000000\nnk:say:site:903:2000010100=11\n"},
  };
  std::string onceki;
  // The counters' expiry runs from the first rows' EVAL; the rows after it
  // run many clients and may take long on a busy machine.
  auto bas = std::chrono::steady_clock::now();
  for (auto& t : tablo) {
    EXPECT_EQ(eval(t.kutu, t.site, t.n, t.kutu_sinir, t.site_sinir), t.cevap) << t.ad;
    // Only the keys of the row's site and mailbox, and those of earlier rows.
    std::string iz = RedisIzi(), kendi;
    std::istringstream ss(iz);
    for (std::string s; std::getline(ss, s);)
      if (s.find(":" + t.site) != std::string::npos || (!t.kutu.empty() && s.find(t.kutu) != std::string::npos))
        kendi += s + "\n";
    EXPECT_EQ(kendi, t.iz) << t.ad;
    EXPECT_EQ(iz.find(":-"), std::string::npos) << t.ad;
  }
  int ttl = std::stoi(Redis({"TTL", "nk:say:site:901:" + saat}));
  auto gecen = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - bas).count();
  EXPECT_GE(ttl, 90000 - gecen - 1) << gecen << " sn geçti";
  EXPECT_LE(ttl, 90000);
  EXPECT_EQ(Redis({"TTL", "nk:dur:site:902"}), "-1");
  RedisTemizle();
}

// Installs the rule afresh with the limits and waits until Rspamd counts with it.
void KuralEtkin(int64_t site, int64_t kutu) {
  ::unlink(kKural);
  ASSERT_EQ(Cevap(SinirYaz(ajanproto::GonderimSinir{site, kutu})), "");
  RedisTemizle();
  bool etkin = Bekle(
      [] {
        Rspamc({"--user", "yokla@a.test", "--ip", "127.0.0.1", "--rcpt", "dis@uzak.test"}, kIleti);
        return !Redis({"--scan", "--pattern", "nk:say:kutu:yokla@a.test:*"}).empty();
      },
      90);
  ASSERT_TRUE(etkin) << "Rspamd kuralı yüklemedi";
  RedisTemizle();
}

TEST_F(SinirKum, SMTPdeSinirVeYerelPosta) {
  ASSERT_NO_FATAL_FAILURE(KuralEtkin(20, 10));
  EXPECT_EQ(Python({"gonder", "info@a.test", Alicilar(10), "On alici", "info@a.test", kParola}), "tamam");
  EXPECT_EQ(Redis({"GET", "nk:say:kutu:info@a.test:" + Saat()}), "10");
  EXPECT_EQ(Python({"gonder", "info@a.test", Alicilar(1), "Bir fazla", "info@a.test", kParola}),
            "ret 554 5.7.1 Saatlik gonderim siniri asildi, gonderim durduruldu (info@a.test). Sunucu yoneticisi "
            "panelden acabilir.");
  EXPECT_FALSE(Redis({"GET", "nk:dur:kutu:info@a.test"}).empty());
  EXPECT_EQ(Redis({"GET", "nk:say:site:1:" + Saat()}), "11");

  // Local mail of site1's PHP: sendmail as the site's user, Postfix's default envelope sender.
  std::string ileti = "From: <kimse@baska.test>\nTo: <dis@uzak.test>\nSubject: PHP\n\nMerhaba.\n";
  auto s = Calistir({"runuser", "-u", "site1", "--", "/usr/sbin/sendmail", "-i", "dis@uzak.test"}, ileti);
  EXPECT_TRUE(s.Basarili()) << s.cikti << s.hata_cikti;
  EXPECT_TRUE(Bekle([] { return Redis({"GET", "nk:say:site:1:" + Saat()}) == "12"; }, 30))
      << Redis({"GET", "nk:say:site:1:" + Saat()});

  // Mail from elsewhere without a login is never counted.
  std::string once = RedisIzi();
  Rspamc({"--ip", "203.0.113.5", "--from", "info@a.test", "--rcpt", "x@a.test"}, kIleti);
  EXPECT_EQ(RedisIzi(), once);
}

// Site 1's code tries to make its mail count against site 2: through the
// header PHP adds, the envelope, SMTP on loopback without a login and
// Rspamd's scanner itself. Nothing reaches site 2; what cannot be tied to a
// site counts in the server-wide bucket site:0. The rule of the test above
// still counts.
TEST_F(SinirKum, SahteGonderenBaskaSiteyeSayilmaz) {
  RedisTemizle();
  const std::string uid2 = std::to_string(Uid("site2"));
  const std::string sahte = "From: <info@b.test>\nTo: <dis@uzak.test>\nSubject: sahte\nX-PHP-Originating-Script: " +
                            uid2 + ":x.php\n\nMerhaba.\n";
  auto sendmail = [](const std::string& kim, std::vector<std::string> args) {
    std::vector<std::string> a = {"runuser", "-u", kim, "--", "/usr/sbin/sendmail", "-i"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  };
  // What a site's code can run on loopback: plain SMTP without a login.
  auto smtp = [](const std::string& kim, const std::string& kimden) {
    return std::vector<std::string>{
        "runuser", "-u", kim, "--", "/usr/bin/python3", "-c",
        "import smtplib, sys\nwith smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=30) as s:\n"
        "    s.sendmail(sys.argv[2], ['dis@uzak.test'], sys.stdin.read())",
        Ortam("KUM_SMTP_PORT"), kimden};
  };
  struct {
    const char* ad;
    std::vector<std::string> komut;
    bool kabul;
  } tablo[] = {
      {"başlıkta site 2'nin kullanıcısı", sendmail("site1", {"dis@uzak.test"}), true},
      {"zarfta site2", sendmail("site1", {"-f", "site2@posta.kum.test", "dis@uzak.test"}), false},
      {"zarfta site 2'nin alanı", sendmail("site1", {"-f", "info@b.test", "dis@uzak.test"}), false},
      {"oturumsuz SMTP, zarfta site2", smtp("site1", "site2@posta.kum.test"), true},
      {"oturumsuz SMTP, zarfta site 2'nin alanı", smtp("site1", "info@b.test"), true},
      {"Rspamd'ye doğrudan, site 2'nin kutusu adına",
       {"runuser", "-u", "site1", "--", "rspamc", "-h", Ortam("KUM_RSPAMD_NORMAL"), "--user", "info@b.test", "--ip",
        "127.0.0.1", "--rcpt", "dis@uzak.test"},
       false},
      {"siteye ait olmayan yerel kullanıcı", sendmail("nobody", {"dis@uzak.test"}), true},
  };
  for (auto& t : tablo) {
    auto s = Calistir(t.komut, sahte);
    EXPECT_EQ(s.Basarili(), t.kabul) << t.ad << ": " << s.cikti << s.hata_cikti;
  }
  // Mail dropped with sendmail is counted once pickup hands it over.
  const std::string saat = Saat();
  EXPECT_TRUE(Bekle(
      [&] {
        return Redis({"GET", "nk:say:site:1:" + saat}) == "1" && Redis({"GET", "nk:say:site:0:" + saat}) == "3";
      },
      30))
      << RedisIzi();
  std::string iz = RedisIzi();
  EXPECT_EQ(iz.find("site:2"), std::string::npos) << iz;
  EXPECT_EQ(iz.find("b.test"), std::string::npos) << iz;
  auto c = OrtakAjan().Cagir("gonderim_durum");
  ASSERT_TRUE(c.yanit && c.yanit->GonderimDurum) << Cevap(c);
  EXPECT_EQ(*c.yanit->GonderimDurum->Saat, (std::map<std::string, int64_t>{{"site:0", 3}, {"site:1", 1}}));

  // The bucket stops like a site and is reopened like one.
  Redis({"SET", "nk:dur:site:0", "1797490000"});
  auto s = Calistir(smtp("site1", "kimse@posta.kum.test"), sahte);
  EXPECT_NE(s.hata_cikti.find("gonderim durduruldu (site0)"), std::string::npos) << s.cikti << s.hata_cikti;
  ajanproto::Request r;
  r.Komut = "gonderim_ac";
  r.Kimlik = "site:0";
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(r)), "");
  EXPECT_EQ(Redis({"EXISTS", "nk:dur:site:0"}), "0");
  RedisTemizle();
}

TEST_F(SinirKum, DurumVeYenidenAcma) {
  RedisTemizle();
  const std::string simdi = Saat(), h23 = Saat(23 * 3600), h25 = Saat(25 * 3600), h2 = Saat(2 * 3600);
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"nk:say:site:1:" + simdi, "4"},
           {"nk:say:site:1:" + h23, "6"},
           {"nk:say:site:1:" + h25, "9"},
           {"nk:say:kutu:-:" + simdi, "3"},
           {"nk:say:kutu:info@a.test:" + simdi, "11"},
           {"nk:say:kutu:info@a.test:" + h2, "5"},
           {"nk:dur:kutu:info@a.test", "1797490000"},
       })
    Redis({"SET", k, v});
  using M = std::map<std::string, int64_t>;
  auto c = OrtakAjan().Cagir("gonderim_durum");
  ASSERT_TRUE(c.yanit && c.yanit->GonderimDurum) << Cevap(c);
  auto d = *c.yanit->GonderimDurum;
  EXPECT_TRUE(d.Kurulu);
  EXPECT_EQ(*d.Saat, (M{{"site:1", 4}, {"kutu:info@a.test", 11}}));
  EXPECT_EQ(*d.Gun, (M{{"site:1", 10}, {"kutu:info@a.test", 16}}));
  EXPECT_EQ(*d.Durdurulan, (M{{"kutu:info@a.test", 1797490000}}));
  EXPECT_EQ(d.Sinir.Site, 20);
  EXPECT_EQ(d.Sinir.Kutu, 10);

  auto ac = [](const std::string& kimlik) {
    ajanproto::Request r;
    r.Komut = "gonderim_ac";
    r.Kimlik = kimlik;
    return Cevap(OrtakAjan().Cagir(r));
  };
  std::string once = RedisIzi();
  for (const char* k : {"site:01", "kutu:", "site:1 x", "nk:*"}) EXPECT_EQ(ac(k), "geçersiz gönderen") << k;
  EXPECT_EQ(RedisIzi(), once);

  EXPECT_EQ(ac("kutu:info@a.test"), "");
  c = OrtakAjan().Cagir("gonderim_durum");
  ASSERT_TRUE(c.yanit && c.yanit->GonderimDurum);
  d = *c.yanit->GonderimDurum;
  EXPECT_EQ(*d.Saat, (M{{"site:1", 4}}));
  EXPECT_EQ(*d.Gun, (M{{"site:1", 10}, {"kutu:info@a.test", 5}}));
  EXPECT_TRUE(d.Durdurulan->empty());
  EXPECT_EQ(Python({"gonder", "info@a.test", Alicilar(1), "Yeniden", "info@a.test", kParola}), "tamam");
}

// Redis answers some failures with an error reply and redis-cli still exits
// 0: reopening must then fail with Redis's reason and the stop flag stay.
TEST_F(SinirKum, RedisHatasiAcmaSayilmaz) {
  RedisTemizle();
  const std::string conf = Oku(ajan::posta::kRspamdRedis), parola = RedisParolasi();
  ASSERT_NE(conf.find(parola), std::string::npos);
  auto confYaz = [&](const std::string& p) {
    std::string c = conf;
    c.replace(c.find("password = \"" + parola + "\";"), 14 + parola.size(), p.empty() ? "" : "password = \"" + p + "\";");
    Yaz(ajan::posta::kRspamdRedis, c);
  };
  auto ac = [] {
    ajanproto::Request r;
    r.Komut = "gonderim_ac";
    r.Kimlik = "site:1";
    return Cevap(OrtakAjan().Cagir(r));
  };
  struct {
    const char* ad;
    std::function<void()> boz, onar;
    std::string yanit;
  } tablo[] = {
      {"ayarda parola yok", [&] { confYaz(""); }, [&] { Yaz(ajan::posta::kRspamdRedis, conf); }, "NOAUTH"},
      {"yanlış parola", [&] { confYaz("yanlis-parola"); }, [&] { Yaz(ajan::posta::kRspamdRedis, conf); }, "NOAUTH"},
      // A replica of a master that is not there: reads work, writes do not.
      {"salt okunur kopya", [] { Redis({"REPLICAOF", "127.0.0.1", "1"}); }, [] { Redis({"REPLICAOF", "NO", "ONE"}); },
       "READONLY"},
      {"kopya yetmez", [] { Redis({"CONFIG", "SET", "min-replicas-to-write", "1"}); },
       [] { Redis({"CONFIG", "SET", "min-replicas-to-write", "0"}); }, "NOREPLICAS"},
  };
  for (auto& t : tablo) {
    Redis({"SET", "nk:dur:site:1", "1797490000"});
    t.boz();
    std::string h = ac();
    t.onar();
    EXPECT_TRUE(metin::BasliyorMu(h, "redis-cli: ")) << t.ad << ": " << h;
    EXPECT_NE(h.find(t.yanit), std::string::npos) << t.ad << ": " << h;
    EXPECT_EQ(h.find(parola), std::string::npos) << t.ad;
    EXPECT_EQ(Redis({"GET", "nk:dur:site:1"}), "1797490000") << t.ad;
  }
  EXPECT_EQ(Oku(ajan::posta::kRspamdRedis), conf);
  EXPECT_EQ(ac(), "");
  EXPECT_EQ(Redis({"EXISTS", "nk:dur:site:1"}), "0");
}

// A site's code reaches Redis and the Rspamd controller on loopback like
// anyone else: without their passwords it can neither stop another site nor
// wipe its own counters, nor switch the spam thresholds off for the server.
TEST_F(SinirKum, SiteKoduRedisVeDenetimeYazamaz) {
  RedisTemizle();
  Redis({"SET", "nk:say:site:1:" + Saat(), "7"});
  const std::string once = RedisIzi();
  for (const std::string parola : {"", "yanlis-parola"})
    for (const auto& komut : std::vector<std::vector<std::string>>{
             {"SET", "nk:dur:site:2", "1700000000"}, {"DEL", "nk:say:site:1:" + Saat()}, {"FLUSHALL"}}) {
      auto s = RedisCLI(komut, parola, "site1");
      EXPECT_NE((s.cikti + s.hata_cikti).find("NOAUTH"), std::string::npos)
          << komut[0] << " '" << parola << "': " << s.cikti << s.hata_cikti;
    }
  EXPECT_EQ(RedisIzi(), once);
  RedisTemizle();

  const std::string denetim = "http://127.0.0.1:" + Ortam("KUM_RSPAMD_DENETIM_PORT");
  const std::string parola(metin::Kirp(Oku(Ortam("KUM_KOK") + "/posta/rspamd-denetim.parola")));
  ASSERT_FALSE(parola.empty());
  auto curl = [&](const std::string& kullanici, const std::string& sifre, std::vector<std::string> args) {
    std::vector<std::string> a = {"runuser", "-u", kullanici, "--", "curl", "-sS", "-m", "20"};
    if (!sifre.empty()) a.insert(a.end(), {"-H", "Password: " + sifre});
    a.insert(a.end(), args.begin(), args.end());
    auto s = Calistir(a);
    return s.cikti + s.hata_cikti;
  };
  const std::string esikler = curl("root", parola, {denetim + "/actions"});
  ASSERT_NE(esikler.find("\"reject\""), std::string::npos) << esikler;
  // reject, add header, greylist: what the controller's form sends.
  const std::vector<std::string> kapat = {"-X", "POST", "-d", "[10000,10000,10000]", denetim + "/saveactions"};
  for (const std::string sifre : {"", "q1"}) {  // none, and the package's example password
    std::string c = curl("site1", sifre, kapat);
    EXPECT_NE(c.find("Unauthorized"), std::string::npos) << "'" << sifre << "': " << c;
  }
  EXPECT_EQ(curl("root", parola, {denetim + "/actions"}), esikler);
}

// Last: the rule goes again, so the other mail tests run without limits.
TEST_F(SinirKum, KuralKaldirilir) {
  ::unlink(kKural);
  ::unlink(kHarita);
  auto s = Calistir({"systemctl", "reload", "rspamd"});
  EXPECT_TRUE(s.Basarili()) << s.cikti;
  RedisTemizle();
  auto c = OrtakAjan().Cagir("gonderim_durum");
  ASSERT_TRUE(c.yanit && c.yanit->GonderimDurum);
  EXPECT_FALSE(c.yanit->GonderimDurum->Kurulu);
  // Without a map, site creation writes none.
  EXPECT_FALSE(Var(kHarita));
}

}  // namespace
