#include "db/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

class GeciciKlasor {
 public:
  GeciciKlasor() {
    std::string k = (fs::temp_directory_path() / "dbtestXXXXXX").string();
    yol_ = ::mkdtemp(k.data());
  }
  ~GeciciKlasor() {
    std::error_code e;
    fs::remove_all(yol_, e);
  }
  std::string operator/(const std::string& ad) const { return yol_ + "/" + ad; }
  const std::string& yol() const { return yol_; }

 private:
  std::string yol_;
};

mode_t Kip(const std::string& yol) {
  struct stat st {};
  EXPECT_EQ(::stat(yol.c_str(), &st), 0) << yol;
  return st.st_mode & 07777;
}

std::vector<std::string> Ilk(size_t n) {
  const auto& b = db::DB::Betikler();
  return std::vector<std::string>(b.begin(), b.begin() + static_cast<long>(n));
}

std::vector<std::string> Sutunlar(db::DB& d, const std::string& tablo) {
  std::vector<std::string> v;
  for (auto& r : d.Query("SELECT name FROM pragma_table_info(?)", tablo)) v.push_back(r.Metin(0));
  return v;
}

}  // namespace

TEST(Open, BosKlasordenSonSurume) {
  GeciciKlasor k;
  std::string yol = k / "a/b/panel.db";
  auto d = db::DB::Open(yol);
  EXPECT_EQ(d->Surum(), 16);
  EXPECT_EQ(db::DB::Betikler().size(), 16u);
  EXPECT_EQ(Kip(k / "a"), 0700u);
  EXPECT_EQ(Kip(k / "a/b"), 0700u);
  EXPECT_EQ(Kip(yol), 0600u);
  auto hesaplar = d->Query("SELECT id, name FROM accounts");
  ASSERT_EQ(hesaplar.size(), 1u);
  EXPECT_EQ(hesaplar[0].Int(0), 1);
  EXPECT_EQ(hesaplar[0].Metin(1), "varsayilan");
  // The connection settings.
  EXPECT_EQ(d->QueryRow("PRAGMA foreign_keys")->Int(0), 1);
  EXPECT_EQ(d->QueryRow("PRAGMA journal_mode")->Metin(0), "wal");
  EXPECT_EQ(d->QueryRow("PRAGMA busy_timeout")->Int(0), 5000);
  // The column order of the two widest tables.
  EXPECT_EQ(Sutunlar(*d, "sites"),
            (std::vector<std::string>{"id", "account_id", "domain", "status", "php_version", "created_at",
                                      "sftp_enabled", "php_memory", "php_upload", "php_time", "php_input_vars",
                                      "php_errors", "res_memory", "res_cpu", "res_tasks", "res_php_children",
                                      "sec_headers", "app_node", "app_command", "app_dir", "app_env",
                                      "app_python"}));
  EXPECT_EQ(Sutunlar(*d, "users"),
            (std::vector<std::string>{"id", "account_id", "username", "password_hash", "role", "totp_secret",
                                      "totp_enabled", "totp_last_step", "created_at", "totp_pending"}));
}

TEST(Open, VarOlanKlasorunKipiDegismez) {
  GeciciKlasor k;
  ::chmod(k.yol().c_str(), 0755);
  auto d = db::DB::Open(k / "panel.db");
  EXPECT_EQ(Kip(k.yol()), 0755u);
}

TEST(Open, SonSurumdeBetikCalismazKipDuzelir) {
  GeciciKlasor k;
  std::string yol = k / "panel.db";
  {
    auto d = db::DB::Open(yol);
    d->Exec("INSERT INTO settings (key, value) VALUES ('x', 'y')");
  }
  ::chmod(yol.c_str(), 0644);
  {
    auto d = db::DB::Open(yol);
    EXPECT_EQ(d->Surum(), 16);
    EXPECT_EQ(d->Setting("x"), "y");
  }
  EXPECT_EQ(Kip(yol), 0600u);
  // A later release's database (version 17) is used unchanged.
  {
    auto d = db::DB::Open(yol);
    d->Script("PRAGMA user_version = 17");
  }
  auto d = db::DB::Open(yol);
  EXPECT_EQ(d->Surum(), 17);
}

TEST(Goc, EskiSurumdenBetik11ResMemory) {
  GeciciKlasor k;
  std::string yol = k / "panel.db";
  {
    auto d = db::DB::Open(yol, Ilk(10));
    ASSERT_EQ(d->Surum(), 10);
    d->Exec("INSERT INTO sites (account_id, domain, php_memory) VALUES (1, 'buyuk.test', 768)");
    d->Exec("INSERT INTO sites (account_id, domain, php_memory) VALUES (1, 'kucuk.test', 256)");
    d->Exec("INSERT INTO sites (account_id, domain, php_memory) VALUES (1, 'sinir.test', 512)");
  }
  auto d = db::DB::Open(yol);
  EXPECT_EQ(d->Surum(), 16);
  auto r = d->Query("SELECT domain, res_memory, app_command, app_dir, app_env FROM sites ORDER BY domain");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Metin(0), "buyuk.test");
  EXPECT_EQ(r[0].Int(1), 1536);
  EXPECT_EQ(r[1].Int(1), 1024);  // kucuk.test keeps the default
  EXPECT_EQ(r[2].Int(1), 1024);  // 512 * 2 is not greater than 1024
  EXPECT_EQ(r[0].Metin(2), "npm start");
  EXPECT_EQ(r[0].Metin(3), "public");
  EXPECT_EQ(r[0].Metin(4), "{}");
}

TEST(Goc, Betik16SiteNumarasiniBirDahaVermez) {
  GeciciKlasor k;
  std::string yol = k / "panel.db";
  {
    auto d = db::DB::Open(yol, Ilk(15));
    d->Exec("INSERT INTO sites (account_id, domain, php_memory) VALUES (1, 'bir.test', 512)");
    d->Exec("INSERT INTO sites (account_id, domain) VALUES (1, 'iki.test')");
    d->Exec("INSERT INTO site_databases (site_id, name) VALUES (1, 'site1_veri')");
    d->Exec("INSERT INTO site_databases (site_id, name) VALUES (2, 'site2_veri')");
  }
  auto d = db::DB::Open(yol);
  EXPECT_EQ(d->Surum(), 16);
  EXPECT_EQ(d->QueryRow("PRAGMA foreign_keys")->Int(0), 1);
  // The rebuild keeps every row, its number and what points at it.
  auto r = d->Query("SELECT id, domain, php_memory FROM sites ORDER BY id");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Metin(1), "bir.test");
  EXPECT_EQ(r[0].Int(2), 512);
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM site_databases")->Int(0), 2);
  // Deleting the newest site still cascades, and its number stays used.
  d->Exec("DELETE FROM sites WHERE id = 2");
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM site_databases")->Int(0), 1);
  d->Exec("INSERT INTO sites (account_id, domain) VALUES (1, 'uc.test')");
  EXPECT_EQ(d->QueryRow("SELECT id FROM sites WHERE domain = 'uc.test'")->Int(0), 3);
}

TEST(Goc, BasarisizBetikSonSurumuBirakir) {
  GeciciKlasor k;
  std::string yol = k / "panel.db";
  auto betikler = Ilk(2);
  // The first statement of script 3 succeeds, the second fails: neither lands.
  betikler.push_back("CREATE TABLE yarim (x INTEGER); INSERT INTO olmayan VALUES (1);");
  try {
    db::DB::Open(yol, betikler);
    FAIL() << "açılmamalıydı";
  } catch (const db::Hata& h) {
    EXPECT_EQ(std::string(h.what()), "şema sürümü 3: no such table: olmayan");
  }
  {
    auto d = db::DB::Open(yol, Ilk(2));
    EXPECT_EQ(d->Surum(), 2);
    EXPECT_FALSE(d->QueryRow("SELECT 1 FROM sqlite_master WHERE name = 'yarim'"));
  }
  // The next start tries the failed script again (here: the real one).
  auto d = db::DB::Open(yol);
  EXPECT_EQ(d->Surum(), 16);
}

TEST(Open, KlasorOlusturulamazsaHata) {
  GeciciKlasor k;
  std::string dosya = k / "dosya";
  { FILE* f = fopen(dosya.c_str(), "w"); fclose(f); }
  EXPECT_THROW(db::DB::Open(dosya + "/alt/panel.db"), metin::Hata);
}

TEST(Ayarlar, SettingVeSetSetting) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  EXPECT_EQ(d->Setting("gonderim_site"), "");
  EXPECT_NO_THROW(d->SetSetting("yok", ""));  // removing a missing key changes nothing
  EXPECT_EQ(d->Setting("yok"), "");
  d->SetSetting("gonderim_site", "sayı-değil");
  EXPECT_EQ(d->Setting("gonderim_site"), "sayı-değil");
  d->SetSetting("gonderim_site", "750");
  EXPECT_EQ(d->Setting("gonderim_site"), "750");
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM settings")->Int(0), 1);
  d->SetSetting("gonderim_site", "");
  EXPECT_EQ(d->Setting("gonderim_site"), "");
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM settings")->Int(0), 0);
  // Quotes and SQL-looking text are only data.
  d->SetSetting("cloudflare_token", "a'); DROP TABLE settings; --");
  EXPECT_EQ(d->Setting("cloudflare_token"), "a'); DROP TABLE settings; --");
  d->Close();
  EXPECT_EQ(d->Setting("cloudflare_token"), "");  // errors read as empty
  EXPECT_THROW(d->SetSetting("a", "b"), db::Hata);
}

TEST(Audit, KullaniciSifirNull) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  d->Audit(0, "kullanici_eklendi", "ali", "komut-satiri");
  d->Audit(3, "giris", "", "10.0.0.1");
  auto r = d->Query("SELECT user_id, action, detail, ip, created_at FROM audit_log ORDER BY id");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].Bos(0));
  EXPECT_EQ(r[0].Metin(1), "kullanici_eklendi");
  EXPECT_EQ(r[0].Metin(2), "ali");
  EXPECT_EQ(r[0].Metin(3), "komut-satiri");
  EXPECT_GT(r[0].Int(4), 1600000000);
  EXPECT_EQ(r[1].Int(0), 3);
  d->Close();
  d->Audit(0, "x", "", "");  // no sign when the database is unavailable
}

TEST(Audit, DisaridanGelenMetinKesilir) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  std::string ad(1 << 20, 'a');
  d->Audit(0, "giris_hatali", ad, std::string(300, '1'));
  std::string tam = std::string(db::kDenetimSiniri - 1, 'b') + "ç";  // exactly at the bound
  d->Audit(0, "giris_hatali", tam, "10.0.0.1");
  auto r = d->Query("SELECT detail, ip FROM audit_log ORDER BY id");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Metin(0), std::string(db::kDenetimSiniri - 1, 'a') + "\u2026");
  EXPECT_EQ(r[0].Metin(1), std::string(db::kDenetimSiniri - 1, '1') + "\u2026");
  EXPECT_EQ(r[1].Metin(0), tam);
}

TEST(Semalar, KademeliSilmeVeBenzersizlik) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  int64_t site = d->Exec("INSERT INTO sites (account_id, domain) VALUES (1, 'alan.test')").son_id;
  d->Exec("INSERT INTO site_databases (site_id, name) VALUES (?, 'site1_a')", site);
  d->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, 'shop')", site);
  d->Exec("INSERT INTO site_crons (site_id, schedule, command) VALUES (?, '* * * * *', 'true')", site);
  d->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info')", site);
  d->Exec("INSERT INTO mail_forwards (site_id, local_part, targets) VALUES (?, 'x', 'a@b.test')", site);
  d->Exec("INSERT INTO site_health (site_id, score, grade, details) VALUES (?, 90, 'A', '[]')", site);
  d->Exec("DELETE FROM sites WHERE id = ?", site);
  for (const char* t : {"site_databases", "site_subdomains", "site_crons", "mailboxes", "mail_forwards", "site_health"})
    EXPECT_EQ(d->QueryRow(std::string("SELECT COUNT(*) FROM ") + t)->Int(0), 0) << t;

  int64_t u = d->Exec("INSERT INTO users (account_id, username, password_hash) VALUES (1, 'ali', 'x')").son_id;
  d->Exec("INSERT INTO sessions (token_hash, user_id, stage, csrf, expires_at) VALUES ('h', ?, 'tam', 'c', 1)", u);
  d->Exec("DELETE FROM users WHERE id = ?", u);
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM sessions")->Int(0), 0);

  d->Exec("INSERT INTO users (account_id, username, password_hash) VALUES (1, 'veli', 'x')");
  try {
    d->Exec("INSERT INTO users (account_id, username, password_hash) VALUES (1, 'veli', 'y')");
    FAIL();
  } catch (const db::Hata& h) {
    EXPECT_TRUE(h.Benzersizlik());
    EXPECT_EQ(std::string(h.what()), "UNIQUE constraint failed: users.username");
  }
  d->Exec("INSERT INTO sites (account_id, domain) VALUES (1, 'b.test')");
  EXPECT_THROW(d->Exec("INSERT INTO sites (account_id, domain) VALUES (1, 'b.test')"), db::Hata);
}

TEST(Sorgu, ParametrelerVeTurler) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  auto r = d->QueryRow("SELECT ?, ?, ?, ?, ?", int64_t{-5}, 2.5, std::string("metin"), nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Int(0), -5);
  EXPECT_DOUBLE_EQ(r->Real(1), 2.5);
  EXPECT_EQ(r->Metin(2), "metin");
  EXPECT_TRUE(r->Bos(3));
  EXPECT_EQ(r->Int(3), 0);
  EXPECT_EQ(r->Int(4), 1);
  std::optional<int64_t> yok;
  EXPECT_TRUE(d->QueryRow("SELECT ?", yok)->Bos(0));
  // Text with a NUL byte survives the round trip whole.
  std::string nul("a\0b", 3);
  EXPECT_EQ(d->QueryRow("SELECT ?", nul)->Metin(0), nul);
  // The wrong number of parameters is an error, not a silent NULL.
  EXPECT_THROW(d->Exec("SELECT ?, ?", 1), db::Hata);
  EXPECT_THROW(d->Query("SELEC 1"), db::Hata);
  EXPECT_FALSE(d->QueryRow("SELECT 1 WHERE 0"));
}

TEST(Tx, HataGeriAlir) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  EXPECT_THROW(d->Tx([](db::DB& x) {
    x.SetSetting("a", "1");
    throw std::runtime_error("dur");
  }),
               std::runtime_error);
  EXPECT_EQ(d->Setting("a"), "");
  d->Tx([](db::DB& x) { x.SetSetting("a", "2"); });
  EXPECT_EQ(d->Setting("a"), "2");
}

TEST(Umask, WalVeShmBaskalarinaKapali) {
  GeciciKlasor k;
  mode_t eski = ::umask(077);
  {
    auto d = db::DB::Open(k / "panel.db");
    d->SetSetting("a", "b");
    EXPECT_EQ(Kip(k / "panel.db-wal") & 077, 0u);
    EXPECT_EQ(Kip(k / "panel.db-shm") & 077, 0u);
  }
  ::umask(eski);
}

// Rows handed out one by one: a reader that stops half-way (by throwing) must
// leave the cached statement reset and the connection free for the next use.
TEST(Her, YaridaKesilenOkumaBaglantiyiBirakir) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  for (int i = 0; i < 5; ++i) d->Audit(0, "deneme", "satır " + std::to_string(i), "");
  const char* sql = "SELECT detail FROM audit_log WHERE action = ? ORDER BY id";

  int okunan = 0;
  EXPECT_THROW(d->Her(
                   sql,
                   [&](const db::Sutunlar&) {
                     if (++okunan == 2) throw std::runtime_error("dur");
                   },
                   "deneme"),
               std::runtime_error);
  EXPECT_EQ(okunan, 2);

  std::vector<std::string> hepsi;
  d->Her(sql, [&](const db::Sutunlar& s) { hepsi.emplace_back(s.Metin(0)); }, "deneme");
  EXPECT_EQ(hepsi.size(), 5u);
  EXPECT_EQ(hepsi.front(), "satır 0");
  // The connection is not left inside a read: a write goes through.
  d->Tx([](db::DB& t) { t.Exec("DELETE FROM audit_log"); });
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM audit_log")->Int(0), 0);
}

// Reads grouped with Okuma run on the pool's read-only connections. Several
// threads reading at once each hold a connection of their own; every one of
// them sees a write as soon as the writer has committed it.
TEST(OkumaHavuzu, YazilaniSonrakiOkumaHerBaglantidaGorur) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  constexpr int kIplik = 3;
  for (int tur = 0; tur < 20; ++tur) {
    d->SetSetting("sayac", std::to_string(tur));
    std::barrier hepsiIcerde(kIplik);
    std::vector<std::future<std::string>> f;
    for (int i = 0; i < kIplik; ++i)
      f.push_back(std::async(std::launch::async, [&] {
        std::string v;
        d->Okuma([&] {
          // All threads are inside their reads at once: distinct connections.
          hepsiIcerde.arrive_and_wait();
          v = d->Setting("sayac");
        });
        return v;
      }));
    for (auto& x : f) EXPECT_EQ(x.get(), std::to_string(tur)) << "tur " << tur;
  }
}

// One Okuma reads one snapshot; the writer does not wait for it, and its
// write shows in the next Okuma. A write made from inside an Okuma goes to
// the writer; a write on the read connection itself is refused.
TEST(OkumaHavuzu, TekAnlikGoruntuYaziciBeklemezOkuyucuYazamaz) {
  GeciciKlasor k;
  auto d = db::DB::Open(k / "panel.db");
  d->SetSetting("a", "1");
  d->Okuma([&] {
    EXPECT_EQ(d->Setting("a"), "1");
    // Another thread's transaction commits while this read is open.
    auto yazici = std::async(std::launch::async, [&] { d->Tx([](db::DB& t) { t.SetSetting("a", "2"); }); });
    ASSERT_EQ(yazici.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    yazici.get();
    EXPECT_EQ(d->Setting("a"), "1");
    // A changing statement run here is the writer's.
    d->Exec("INSERT INTO settings (key, value) VALUES ('b', 'yazici')");
    try {
      d->Script("INSERT INTO settings (key, value) VALUES ('c', 'okuyucu')");
      ADD_FAILURE() << "okuma bağlantısı yazdı";
    } catch (const db::Hata& h) {
      EXPECT_EQ(h.Kod() & 0xff, 8 /* SQLITE_READONLY */) << h.what();
    }
  });
  d->Okuma([&] {
    EXPECT_EQ(d->Setting("a"), "2");
    EXPECT_EQ(d->Setting("b"), "yazici");
    EXPECT_EQ(d->Setting("c"), "");
  });
  // Inside a write transaction the reads see its own uncommitted rows.
  d->Tx([&](db::DB& t) {
    t.SetSetting("a", "3");
    t.Okuma([&] { EXPECT_EQ(t.Setting("a"), "3"); });
  });
  // After Close nothing reads, through the pool or otherwise.
  d->Close();
  d->Okuma([&] { EXPECT_THROW(d->Query("SELECT 1"), db::Hata); });
}
