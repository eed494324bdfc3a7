// The start-up sync against the real agent, nginx and PHP-FPM of the sites
// stage: the database's record wins over what the agent has, suspended sites
// get the suspension page, sites in creation are left out, a site the agent
// never made costs one audit row, and a stop during the wait sends nothing.
#include <gtest/gtest.h>

#include "ajanproto/istemci.h"
#include "ajanproto/kayitlar.h"
#include "metin/surec.h"
#include "web/kum/panel_sureci.h"

namespace kumweb {
namespace {

const char* kSoket = "/run/norvik-ajan/ajan.sock";

std::string AjanGunlugu() {
  const char* g = std::getenv("WEB_KUM_AJAN_GUNLUK");
  return g ? Oku(g) : std::string();
}

int Say(const std::string& metin, const std::string& parca) {
  int n = 0;
  for (size_t i = metin.find(parca); i != std::string::npos; i = metin.find(parca, i + 1)) ++n;
  return n;
}

std::string Ayarla(int64_t id) { return "komut=site_ayarla site_id=" + std::to_string(id) + " "; }

class Esitleme : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WEB_KUM_AJAN_GUNLUK") || !fs::exists(kSoket))
      GTEST_FAIL() << "the sites stage's agent is needed (WEB_KUM_AJAN_GUNLUK and " << kSoket << ")";
  }
  static ajanproto::CallSonucu Ekle(int64_t id, const std::string& domain) {
    ajanproto::Request q;
    q.Komut = "site_ekle";
    q.SiteID = id;
    q.Domain = domain;
    q.PHP = "8.2";
    return ajanproto::Client{kSoket, nullptr}.Call(q);
  }
  static void Satir(db::DB& d, int64_t id, const std::string& domain, const std::string& durum) {
    d.Exec("INSERT INTO sites (id, account_id, domain, status, php_version) VALUES (?, 1, ?, ?, '8.2')", id, domain,
           durum);
  }
};

TEST_F(Esitleme, TheDatabaseRecordReachesTheAgent) {
  auto a = Ekle(9101, "esit-aktif.test");
  ASSERT_FALSE(a.hata) << *a.hata;
  auto b = Ekle(9102, "esit-askida.test");
  ASSERT_FALSE(b.hata) << *b.hata;
  const std::string havuz = "/etc/norvik-php/site9101.conf";
  ASSERT_EQ(Say(Oku(havuz), "memory_limit] = "), 1);
  ASSERT_EQ(Say(Oku(havuz), "memory_limit] = 384M"), 0);

  size_t once = AjanGunlugu().size();
  PanelSureci p({}, [](db::DB& d) {
    // The first row is one the agent never made: it fails alone.
    Satir(d, 9100, "esit-yok.test", "aktif");
    Satir(d, 9101, "esit-aktif.test", "aktif");
    Satir(d, 9102, "esit-askida.test", "askida");
    Satir(d, 9103, "esit-kurulu.test", "kuruluyor");
    d.Exec("UPDATE sites SET php_memory = 384 WHERE id = 9101");
  });
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  auto bas = std::chrono::steady_clock::now();
  ASSERT_TRUE(Bekle([&] { return AjanGunlugu().substr(once).find(Ayarla(9102)) != std::string::npos; }, 15s))
      << AjanGunlugu().substr(once) << p.Gunluk();
  EXPECT_GE(std::chrono::steady_clock::now() - bas, 2500ms);  // the sync waits its 3 seconds first
  std::string yeni = AjanGunlugu().substr(once);
  EXPECT_EQ(Say(yeni, Ayarla(9100)), 1);
  EXPECT_EQ(Say(yeni, Ayarla(9101)), 1);
  EXPECT_EQ(Say(yeni, Ayarla(9102)), 1);
  EXPECT_EQ(Say(yeni, Ayarla(9103)), 0);
  EXPECT_EQ(Say(Oku(havuz), "memory_limit] = 384M"), 1);

  // The suspended site answers with the suspension page.
  metin::Komut k;
  k.argv = {"curl", "-s", "-H", "Host: esit-askida.test",
            "http://127.0.0.1:" + std::string(std::getenv("KUM_HTTP_PORT") ? std::getenv("KUM_HTTP_PORT") : "80") + "/"};
  auto c = metin::Calistir(k);
  EXPECT_NE(c.cikti.find("Bu site geçici olarak hizmet dışıdır."), std::string::npos) << c.cikti;

  ASSERT_TRUE(Bekle([&] { return Say(p.Gunluk(), "site eşitleme esit-yok.test: ") == 1; }, 2s)) << p.Gunluk();
  auto d = db::DB::Open(p.dizin() + "/panel.db");
  auto r = d->Query("SELECT user_id IS NULL, detail, ip FROM audit_log WHERE action = 'site_esitleme_hata'");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Bool(0));
  EXPECT_EQ(r[0].Metin(1).rfind("esit-yok.test: ", 0), 0u) << r[0].Metin(1);
  EXPECT_GT(r[0].Metin(1).size(), std::string("esit-yok.test: ").size());
  EXPECT_EQ(r[0].Metin(2), "");
}

TEST_F(Esitleme, AStopWithinTheWaitSendsNothing) {
  size_t once = AjanGunlugu().size();
  std::unique_ptr<db::DB> d;
  PanelSureci p({}, [](db::DB& d) {
    Satir(d, 9200, "esit-dur.test", "aktif");  // would fail, and be audited, if it were sent
  });
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  std::this_thread::sleep_for(1s);
  p.Durdur();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Say(AjanGunlugu().substr(once), "komut=site_ayarla"), 0);
  d = db::DB::Open(p.dizin() + "/panel.db");
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM audit_log")->Int(0), 0);
}

}  // namespace
}  // namespace kumweb
