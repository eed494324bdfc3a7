#include "ajan/yedek/restic.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ajan/ajan.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajan/yedek/isler.h"
#include "gecici.h"
#include "metin/hata.h"
#include "metin/json.h"

namespace {

using ajantest::GeciciKlasor;

// Points the backup system's settings and status at a scratch folder.
class YedekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    eski_ = ajan::yedekYollari();
    ajan::yedekYollari().env = k_.yol() + "/restic.env";
    ajan::yedekYollari().durum = k_.yol() + "/durum";
    std::filesystem::create_directories(ajan::yedekYollari().durum);
    a_.calistirici = [this](const metin::Komut& k) { return Cevapla(k); };
    a_.saat = [this] { return simdi_; };
  }
  void TearDown() override { ajan::yedekYollari() = eski_; }

  void Ayar(const std::string& metin) { k_.Yaz("restic.env", metin); }

  // The fake runner: records every command and answers from the table.
  metin::KomutSonucu Cevapla(const metin::Komut& k) {
    cagrilar_.push_back(k);
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = 0;
    std::string ad = k.argv.empty() ? "" : k.argv[0];
    if (ad == "restic" && k.argv.size() > 1 && k.argv[1] == "snapshots") {
      if (!listeHatasi_.empty()) {
        s.cikis = 1;
        s.hata_cikti = listeHatasi_;
      } else if (k.argv.size() > 4) {
        std::string id = k.argv[4];
        auto j = metin::json::array();
        for (auto& e : metin::json::parse(liste_))
          if (e["id"].get<std::string>().rfind(id, 0) == 0) j.push_back(e);
        s.cikti = j.dump();
      } else {
        s.cikti = liste_;
      }
    } else if (ad == "restic" && k.argv.size() > 1 && k.argv[1] == "stats") {
      s.cikti = "{\"total_size\":4242,\"snapshots_count\":1}";
    } else if (ad == "restic" && k.argv.size() > 1 && k.argv[1] == "backup") {
      s.cikti = yedekCiktisi_;
    } else if (ad == "systemctl") {
      s.cikti = systemctl_;
    }
    return s;
  }
  int ResticSayisi() const {
    return static_cast<int>(std::count_if(cagrilar_.begin(), cagrilar_.end(),
                                          [](const metin::Komut& k) { return k.argv[0] == "restic"; }));
  }

  GeciciKlasor k_;
  ajan::YedekYollari eski_;
  ajan::Ajan a_{80, 443};
  std::vector<metin::Komut> cagrilar_;
  std::string liste_ = "[]";
  std::string listeHatasi_;
  std::string systemctl_;
  std::string yedekCiktisi_;
  int64_t simdi_ = 1800000000;
};

TEST(ResticAyar, SatirKurallari) {
  auto m = ajan::parseResticEnv(
      "# yorum\n"
      "RESTIC_REPOSITORY=\"/srv/yedek\"\n"
      "  RESTIC_PASSWORD_FILE='/etc/norvik-yedek/parola'  \n"
      "AWS_ACCESS_KEY_ID=anahtar\n"
      "B2_ACCOUNT_ID=hesap=esit\n"
      "BASKA=deger\n"
      "export RESTIC_X=1\n"
      "esitsiz satir\n"
      "#RESTIC_YORUM=1\n"
      "restic_kucuk=1\n"
      "AWS_ACCESS_KEY_ID=sonraki\n"
      "RESTIC_TIRNAK=\"'a\"b'\"\n");
  std::map<std::string, std::string> beklenen = {{"RESTIC_REPOSITORY", "/srv/yedek"},
                                                 {"RESTIC_PASSWORD_FILE", "/etc/norvik-yedek/parola"},
                                                 {"AWS_ACCESS_KEY_ID", "sonraki"},
                                                 {"B2_ACCOUNT_ID", "hesap=esit"},
                                                 {"RESTIC_TIRNAK", "a\"b"}};
  EXPECT_EQ(m, beklenen);
  // A line longer than 64 KiB ends the reading there.
  auto uzun = ajan::parseResticEnv("RESTIC_A=1\nRESTIC_B=" + std::string(70000, 'x') + "\nRESTIC_C=3\n");
  EXPECT_EQ(uzun, (std::map<std::string, std::string>{{"RESTIC_A", "1"}}));
}

TEST_F(YedekTest, AyarDosyasiHatalari) {
  try {
    ajan::readResticEnv();
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "yedekleme kurulu değil (server/05-yedekleme.sh çalıştırılmamış)");
  }
  for (auto metin : {"RESTIC_REPOSITORY=\n", "RESTIC_PASSWORD=x\n", "RESTIC_REPOSITORY=\"\"\n"}) {
    Ayar(metin);
    try {
      ajan::readResticEnv();
      FAIL() << metin;
    } catch (const metin::Hata& e) {
      EXPECT_STREQ(e.what(), "restic.env içinde RESTIC_REPOSITORY yok");
    }
    // Not installed for the pages either.
    auto y = ajan::backupInfo(a_);
    EXPECT_EQ(metin::JSONYaz(metin::json(y)), R"({"kurulu":false})");
  }
  EXPECT_TRUE(cagrilar_.empty());
}

TEST_F(YedekTest, OrtamYalnizcaAyarlar) {
  Ayar("RESTIC_REPOSITORY=/srv/depo\nRESTIC_PASSWORD=gizli\nAWS_X=1\nB2_Y=2\nDIGER=3\n");
  ::setenv("RESTIC_SIZAN", "1", 1);
  ajan::runRestic(a_, {"unlock"});
  ::unsetenv("RESTIC_SIZAN");
  ASSERT_EQ(cagrilar_.size(), 1u);
  auto& k = cagrilar_[0];
  EXPECT_EQ(k.argv, (std::vector<std::string>{"restic", "unlock"}));
  ASSERT_TRUE(k.ortam);
  std::vector<std::string> bas(k.ortam->begin(), k.ortam->begin() + 3);
  EXPECT_EQ(bas, (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                                           "RESTIC_CACHE_DIR=/var/cache/restic"}));
  std::vector<std::string> kalan(k.ortam->begin() + 3, k.ortam->end());
  std::sort(kalan.begin(), kalan.end());
  EXPECT_EQ(kalan, (std::vector<std::string>{"AWS_X=1", "B2_Y=2", "RESTIC_PASSWORD=gizli",
                                             "RESTIC_REPOSITORY=/srv/depo"}));
  // A cache folder of the settings takes the fixed one's place.
  auto o = ajan::resticOrtami({{"RESTIC_CACHE_DIR", "/tmp/c"}, {"RESTIC_REPOSITORY", "/r"}});
  EXPECT_EQ(o, (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "RESTIC_CACHE_DIR=/tmp/c",
                                         "RESTIC_REPOSITORY=/r"}));
}

TEST_F(YedekTest, HataOzetiVeParolaMaskesi) {
  Ayar("RESTIC_REPOSITORY=rest:https://kullanici:p%40rola@depo.example/yol\n");
  a_.calistirici = [](const metin::Komut&) {
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = 1;
    s.hata_cikti = "bir\niki\nüç https://kullanici:p%40rola@depo.example/yol\ndört p@rola\nbeş\n\n";
    return s;
  };
  try {
    ajan::runRestic(a_, {"backup", "--json"});
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "restic backup: exit status 1: üç https://kullanici:xxxxx@depo.example/yol / dört xxxxx / beş");
  }
  EXPECT_EQ(ajan::stderrOzeti("  tek satır \n"), "tek satır");
  EXPECT_EQ(ajan::stderrOzeti("a\nb\nc"), "a\nb\nc");
}

TEST(ResticDepo, Maske) {
  struct D {
    const char* depo;
    const char* maskeli;
  };
  for (auto& d : std::vector<D>{
           {"/srv/yedek", "/srv/yedek"},
           {"rest:https://u:p@h:8000/r", "rest:https://u:xxxxx@h:8000/r"},
           {"rest:https://u@h/r", "rest:https://u@h/r"},
           {"rest:https://h/r", "rest:https://h/r"},
           {"s3:https://u:a:b@h/bucket@x", "s3:https://u:xxxxx@h/bucket@x"},
           {"https://u:p@h", "https://u:xxxxx@h"},
           {"sftp:yedek@depo:/srv/r", "sftp:yedek@depo:/srv/r"},
           {"b2:kova:yol", "b2:kova:yol"},
       })
    EXPECT_EQ(ajan::depoMaskele(d.depo), d.maskeli) << d.depo;
}

TEST(ResticZaman, Okuma) {
  int64_t t = 0;
  ASSERT_TRUE(ajan::rfc3339("2026-12-17T03:30:00Z", t));
  EXPECT_EQ(t, 1797478200);
  ASSERT_TRUE(ajan::rfc3339("2026-12-17T06:30:00.123456789+03:00", t));
  EXPECT_EQ(t, 1797478200);
  ASSERT_TRUE(ajan::rfc3339("2026-12-17T00:30:00-03:00", t));
  EXPECT_EQ(t, 1797478200);
  for (auto k : {"", "2026-12-17", "2026-12-17T03:30:00", "2026-13-17T03:30:00Z", "2026-12-17T03:30:00+0300",
                 "2026-12-17T03:30:00Zx", "2026-12-17 03:30:00Z"})
    EXPECT_FALSE(ajan::rfc3339(k, t)) << k;

  EXPECT_EQ(ajan::parseTimerTime("Thu 2026-12-17 03:30:00 UTC"), 1797478200);
  for (auto k : {"", "n/a", "Xyz 2026-12-17 03:30:00 UTC", "Thu 2026-12-17 03:30 UTC", "Thu 2026-12-17 03:30:00",
                 "Thu 2026-12-17 03:30:00 utc"})
    EXPECT_EQ(ajan::parseTimerTime(k), 0) << k;
}

TEST_F(YedekTest, SonrakiZamanlayici) {
  systemctl_ = "Thu 2026-12-17 03:30:00 UTC\n";
  EXPECT_EQ(ajan::nextTimerRun(a_), 1797478200);
  ASSERT_EQ(cagrilar_.size(), 1u);
  EXPECT_EQ(cagrilar_[0].argv, (std::vector<std::string>{"systemctl", "show", "-p", "NextElapseUSecRealtime",
                                                          "--value", "norvik-yedek.timer"}));
  EXPECT_EQ(*cagrilar_[0].ortam, (std::vector<std::string>{"TZ=UTC", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
  systemctl_ = "\n";
  EXPECT_EQ(ajan::nextTimerRun(a_), 0);
}

const char* kListe = R"([
  {"time":"2026-12-10T03:30:00Z","tags":["site:a.example"],"id":"aaaaaaaa11111111","short_id":"aaaaaaaa","paths":["/srv"]},
  {"time":"2026-12-12T03:30:00.5+00:00","tags":["sistem"],"id":"bbbbbbbb22222222","short_id":"bbbbbbbb"},
  {"time":"2026-12-11T03:30:00Z","tags":["baska"],"id":"cccccccc33333333","short_id":"cccccccc"},
  {"time":"2026-12-13T03:30:00Z","tags":null,"id":"dddddddd44444444","short_id":"dddddddd"},
  {"time":"2026-12-14T03:30:00Z","tags":["x","site:b.example","site:c.example"],"id":"eeeeeeee55555555","short_id":"eeeeeeee"}
])";

TEST_F(YedekTest, ListeVeOnbellek) {
  Ayar("RESTIC_REPOSITORY=/srv/depo\n");
  liste_ = kListe;
  std::string hata;
  auto l = ajan::snapshots(a_, hata);
  EXPECT_EQ(hata, "");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], (ajanproto::Anlik{"eeeeeeee55555555", "eeeeeeee", 1797219000, "b.example"}));
  EXPECT_EQ(l[1], (ajanproto::Anlik{"bbbbbbbb22222222", "bbbbbbbb", 1797046200, ""}));
  EXPECT_EQ(l[2].Site, "a.example");
  EXPECT_EQ(ResticSayisi(), 1);

  // Within 60 seconds and with no job finished: the same list, no restic.
  simdi_ += 59;
  ajan::snapshots(a_, hata);
  EXPECT_EQ(ResticSayisi(), 1);
  // A finished backup run lists again at once.
  ajan::writeJSON(ajan::sonJSONYolu(), ajanproto::YedekCalisma{1, 2, true, "", {}});
  ajan::snapshots(a_, hata);
  EXPECT_EQ(ResticSayisi(), 2);
  ajan::snapshots(a_, hata);
  EXPECT_EQ(ResticSayisi(), 2);
  // So does the start of a restore (a file time later than the run's).
  ajan::writeJSON(ajan::geriJSONYolu(), ajanproto::GeriYukleme{});
  timespec t[2] = {{0, UTIME_OMIT}, {simdi_ + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ajan::geriJSONYolu().c_str(), t, 0), 0);
  ajan::snapshots(a_, hata);
  EXPECT_EQ(ResticSayisi(), 3);
  // And age alone.
  simdi_ += 60;
  ajan::snapshots(a_, hata);
  EXPECT_EQ(ResticSayisi(), 4);

  // An error is cached like a list.
  listeHatasi_ = "Fatal: wrong password or no key found\n";
  simdi_ += 60;
  l = ajan::snapshots(a_, hata);
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(hata, "restic snapshots: exit status 1: Fatal: wrong password or no key found");
  listeHatasi_.clear();
  hata.clear();
  ajan::snapshots(a_, hata);
  EXPECT_EQ(hata, "restic snapshots: exit status 1: Fatal: wrong password or no key found");
  EXPECT_EQ(ResticSayisi(), 5);

  // Output that is not the expected JSON.
  liste_ = "{\"x\":1}";
  simdi_ += 60;
  l = ajan::snapshots(a_, hata);
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(hata.rfind("restic çıktısı okunamadı: ", 0), 0u) << hata;
}

TEST_F(YedekTest, SiteninYedegi) {
  Ayar("RESTIC_REPOSITORY=/srv/depo\n");
  liste_ = kListe;
  struct D {
    std::string id, domain, sonuc;
    bool listede = false;  // settled by a fresh list alone
  };
  const std::vector<D> tablo = {
      {"aaaaaaaa", "a.example", "aaaaaaaa11111111", true},
      {"aaaaaaaa11111111", "a.example", "aaaaaaaa11111111", true},
      {"AAAAAAAA", "a.example", "geçersiz yedek kimliği"},
      {"aaaaaaa", "a.example", "geçersiz yedek kimliği"},
      {"aaaaaaaa --x", "a.example", "geçersiz yedek kimliği"},
      {"", "a.example", "geçersiz yedek kimliği"},
      {"ffffffff", "a.example", "yedek bulunamadı"},
      {"aaaaaaaa", "b.example", "bu yedek bu siteye ait değil"},
      {"bbbbbbbb", "a.example", "bu yedek bu siteye ait değil"},
      {"eeeeeeee", "b.example", "eeeeeeee55555555", true},
      {"eeeeeeee", "c.example", "bu yedek bu siteye ait değil"},
      {"cccccccc", "a.example", "bu yedek bu siteye ait değil"},
  };
  // The starts of the jobs may take the answer from the list of the last
  // minute; whatever it does not settle gets restic's answer, so both give
  // the same results.
  for (bool listeden : {false, true}) {
    std::string hata;
    if (listeden) ajan::snapshots(a_, hata);
    for (auto& d : tablo) {
      std::string sonuc;
      int once = ResticSayisi();
      try {
        sonuc = listeden ? ajan::snapshotForSiteCached(a_, d.id, d.domain) : ajan::snapshotForSite(a_, d.id, d.domain);
      } catch (const metin::Hata& e) {
        sonuc = e.what();
      }
      EXPECT_EQ(sonuc, d.sonuc) << d.id << " " << d.domain << " " << listeden;
      if (listeden && d.listede) EXPECT_EQ(ResticSayisi(), once) << d.id;
    }
  }
  // A list older than a minute, or one a finished job made stale, settles nothing.
  simdi_ += 60;
  int once = ResticSayisi();
  EXPECT_EQ(ajan::snapshotForSiteCached(a_, "aaaaaaaa", "a.example"), "aaaaaaaa11111111");
  EXPECT_EQ(ResticSayisi(), once + 1);
  std::string hata;
  ajan::snapshots(a_, hata);
  ajan::writeJSON(ajan::geriJSONYolu(), ajanproto::GeriYukleme{});
  timespec t[2] = {{0, UTIME_OMIT}, {simdi_ + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ajan::geriJSONYolu().c_str(), t, 0), 0);
  once = ResticSayisi();
  EXPECT_EQ(ajan::snapshotForSiteCached(a_, "aaaaaaaa", "a.example"), "aaaaaaaa11111111");
  EXPECT_EQ(ResticSayisi(), once + 1);

  // Two snapshots under one prefix, or restic failing: not found.
  liste_ = R"([{"id":"abcdabcd1","tags":["site:a.example"]},{"id":"abcdabcd2","tags":["site:a.example"]}])";
  EXPECT_THROW(ajan::snapshotForSite(a_, "abcdabcd", "a.example"), metin::Hata);
  simdi_ += 60;
  ajan::snapshots(a_, hata);
  EXPECT_THROW(ajan::snapshotForSiteCached(a_, "abcdabcd", "a.example"), metin::Hata);
  listeHatasi_ = "Fatal: repository does not exist";
  try {
    ajan::snapshotForSite(a_, "aaaaaaaa", "a.example");
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "yedek bulunamadı");
  }
}

TEST_F(YedekTest, DurumDosyalari) {
  std::string yol = ajan::yedekYollari().durum + "/geri.json";
  ajanproto::GeriYukleme g{1700000000, 0, "a.example", "abc", "hepsi", false, "", ""};
  ajan::writeJSON(yol, g);
  EXPECT_EQ(ajantest::DosyaOku(yol),
            "{\n  \"baslangic\": 1700000000,\n  \"domain\": \"a.example\",\n  \"yedek_id\": \"abc\",\n"
            "  \"kapsam\": \"hepsi\",\n  \"ok\": false\n}");
  struct stat st{};
  ASSERT_EQ(::stat(yol.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(yol + ".tmp"));
  ajanproto::GeriYukleme okunan;
  ASSERT_TRUE(ajan::readJSON(yol, okunan));
  EXPECT_EQ(okunan, g);

  ajanproto::YedekCalisma c{1, 5, false, "a: x", {{"a.example", false, "x", 0, 0, 0}, {"b.example", true, "", 10, 4, 1}}};
  std::string son = ajan::sonJSONYolu();
  ajan::writeJSON(son, c);
  EXPECT_EQ(ajantest::DosyaOku(son),
            "{\n  \"baslangic\": 1,\n  \"bitis\": 5,\n  \"ok\": false,\n  \"hata\": \"a: x\",\n  \"siteler\": [\n"
            "    {\n      \"domain\": \"a.example\",\n      \"ok\": false,\n      \"hata\": \"x\",\n      \"boyut\": 0,\n"
            "      \"eklenen\": 0,\n      \"db_sayisi\": 0\n    },\n    {\n      \"domain\": \"b.example\",\n"
            "      \"ok\": true,\n      \"boyut\": 10,\n      \"eklenen\": 4,\n      \"db_sayisi\": 1\n    }\n  ]\n}");

  // Unreadable, not JSON, or not this record: false and the record untouched.
  for (auto icerik : {"", "{", "[]", "{\"baslangic\": \"x\"}", "{\"bitis\": 1.5}"}) {
    k_.Yaz("bozuk.json", icerik);
    ajanproto::GeriYukleme r = g;
    EXPECT_FALSE(ajan::readJSON(k_.yol() + "/bozuk.json", r)) << icerik;
    EXPECT_EQ(r, g);
  }
  EXPECT_FALSE(ajan::readJSON(k_.yol() + "/yok.json", okunan));
  // The folder must exist.
  EXPECT_THROW(ajan::writeJSON(k_.yol() + "/yok/x.json", g), metin::Hata);
}

TEST_F(YedekTest, YedekDurumu) {
  Ayar("RESTIC_REPOSITORY=rest:http://u:gizli-parola@127.0.0.1:1/r\n");
  listeHatasi_ = "Fatal: unable to open config file: Get \"http://u:gizli-parola@127.0.0.1:1/r/config\": refused\n";
  systemctl_ = "active\n";
  auto y = ajan::backupInfo(a_);
  std::string j = metin::JSONYaz(metin::json(y));
  EXPECT_EQ(j.find("gizli-parola"), std::string::npos) << j;
  EXPECT_TRUE(y.Kurulu);
  EXPECT_EQ(y.Depo, "rest:http://u:xxxxx@127.0.0.1:1/r");
  EXPECT_FALSE(y.Yerel);
  EXPECT_TRUE(y.Calisiyor);
  EXPECT_TRUE(y.GeriYukleniyor);
  EXPECT_NE(y.Hata.find("xxxxx"), std::string::npos);

  Ayar("RESTIC_REPOSITORY=/srv/depo\n");
  listeHatasi_.clear();
  liste_ = kListe;
  systemctl_ = "inactive\n";
  simdi_ += 100;
  ajan::writeJSON(ajan::sonJSONYolu(), ajanproto::YedekCalisma{1, 2, true, "", {}});
  k_.Yaz("durum/geri.json", "bozuk");
  y = ajan::backupInfo(a_);
  EXPECT_TRUE(y.Yerel);
  EXPECT_FALSE(y.Calisiyor);
  EXPECT_EQ(y.Sonraki, 0);
  ASSERT_TRUE(y.Son);
  EXPECT_EQ(y.Son->Bitis, 2);
  EXPECT_FALSE(y.SonGeri);
  EXPECT_EQ(y.Anliklar.size(), 3u);
  EXPECT_EQ(y.Hata, "");
}

// A restore needs the snapshot's size before it writes anything; for the
// agent's own backups it is the size the backup read, without one more
// (slow) restic start. restic's summary names the snapshot by its short
// identifier, the restore by the full one. Anything else asks restic.
TEST_F(YedekTest, GeriYuklemeBoyutuYedegindenGelir) {
  const std::string id = "a1a1a1a1" + std::string(56, 'a'), baska = "b2b2b2b2" + std::string(56, 'b'),
                    ucuncu = "c3c3c3c3" + std::string(56, 'c');
  Ayar("RESTIC_REPOSITORY=/srv/depo\n");
  EXPECT_EQ(ajan::restoreSize(a_, id), 4242);
  EXPECT_EQ(ResticSayisi(), 1);

  yedekCiktisi_ = "{\"message_type\":\"status\",\"percent_done\":1}\n"
                  "{\"message_type\":\"summary\",\"data_added\":7,\"total_bytes_processed\":104857600,"
                  "\"snapshot_id\":\"a1a1a1a1\"}\n";
  auto r = ajan::backupSite(a_, 5, "ornek.com.tr");
  ASSERT_TRUE(r.OK) << r.Hata;
  cagrilar_.clear();
  EXPECT_EQ(ajan::restoreSize(a_, id), 104857600);
  EXPECT_EQ(ResticSayisi(), 0);
  EXPECT_EQ(ajan::restoreSize(a_, baska), 4242);
  EXPECT_EQ(ResticSayisi(), 1);
  struct stat st{};
  ASSERT_EQ(::stat((ajan::yedekYollari().durum + "/boyutlar.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Only lower-case hexadecimal is kept, and only a full identifier is looked up.
  for (const std::string& kotu : {std::string("a1a1a1a"), std::string("A1A1A1A1"), std::string("a1a1a1a1 x"),
                                  id + "a", std::string()}) {
    ajan::recordSnapshotSize(kotu, 1);
    EXPECT_EQ(ajan::recordedSnapshotSize(kotu), -1) << kotu;
  }
  EXPECT_EQ(ajan::recordedSnapshotSize("a1a1a1a1"), -1);
  EXPECT_EQ(ajan::recordedSnapshotSize(id), 104857600);

  // The newest are kept; a later record of the same snapshot replaces its
  // earlier one rather than taking a second place.
  ajan::recordSnapshotSize("b2b2b2b2", 5, 2);
  ajan::recordSnapshotSize("c3c3c3c3", 6, 2);
  EXPECT_EQ(ajan::recordedSnapshotSize(id), -1);
  EXPECT_EQ(ajan::recordedSnapshotSize(baska), 5);
  ajan::recordSnapshotSize("b2b2b2b2", 9, 2);
  EXPECT_EQ(ajan::recordedSnapshotSize(baska), 9);
  EXPECT_EQ(ajan::recordedSnapshotSize(ucuncu), 6);
  // Two records that both begin the identifier cannot say which it was.
  ajan::recordSnapshotSize("b2b2b2b2b", 9);
  EXPECT_EQ(ajan::recordedSnapshotSize(baska), -1);

  // A damaged record is no record: restic is asked again.
  for (const std::string& bozuk : {std::string("bozuk"), std::string("{\"b2b2b2b2\":9}"),
                                   std::string("[[\"b2b2b2b2\",-9]]"), std::string("[[\"b2b2b2b2\",\"9\"]]"),
                                   std::string("[[\"b2b2b2b2\"]]"), std::string("[[\"b2b2b2\",9]]"),
                                   std::string("[[\"B2B2B2B2\",9]]"), std::string("[7,[\"b2b2b2b2\",1.5]]")}) {
    k_.Yaz("durum/boyutlar.json", bozuk);
    EXPECT_EQ(ajan::recordedSnapshotSize(baska), -1) << bozuk;
    cagrilar_.clear();
    EXPECT_EQ(ajan::restoreSize(a_, baska), 4242) << bozuk;
    EXPECT_EQ(ResticSayisi(), 1);
  }
  ajan::recordSnapshotSize("b2b2b2b2", 3);
  EXPECT_EQ(ajan::recordedSnapshotSize(baska), 3);
}

TEST(ResticOzet, SonOzetSatiri) {
  auto o = ajan::parseSummary(
      "{\"message_type\":\"status\",\"percent_done\":0.5}\n"
      "bozuk satır \"summary\"\n"
      "{\"message_type\":\"summary\",\"data_added\":10,\"total_bytes_processed\":100}\n"
      "{\"message_type\":\"summary\",\"data_added\":7,\"total_bytes_processed\":70,\"snapshot_id\":\"x\"}\n"
      "{\"message_type\":\"verbose_status\",\"action\":\"summary\"}\n");
  EXPECT_EQ(o.MessageType, "summary");
  EXPECT_EQ(o.DataAdded, 7);
  EXPECT_EQ(o.TotalBytes, 70);
  EXPECT_EQ(o.SnapshotID, "x");
  auto bos = ajan::parseSummary("{\"message_type\":\"status\"}\n");
  EXPECT_EQ(bos.DataAdded, 0);
  EXPECT_EQ(bos.TotalBytes, 0);
}

}  // namespace
