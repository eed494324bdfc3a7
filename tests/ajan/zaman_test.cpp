// The time machine's plain parts on fixtures: the whole-word rewrite of the
// copy's configuration files and its walk, the names and address rules, the
// rendered configuration, and the clean-up against a fake runner.
#include "ajan/yedek/zaman.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ajan/ajan.h"
#include "ajan/isler.h"
#include "ajan/yedek/restic.h"
#include "gecici.h"
#include "metin/json.h"

namespace {

using ajantest::DosyaOku;
using ajantest::GeciciKlasor;
namespace fs = std::filesystem;

// A match counts when neither neighbour is a letter or an underscore, as the cases with x and _ on
// either side show. Quotes, commas, semicolons, dashes, dots, line ends and the ends of the text
// do separate words, and case matters.
TEST(ZamanKelime, YalnizTamKelimeDegisir) {
  // The rows with commas check neighbours that share one separator: the comma that ends one match
  // must still count as the boundary in front of the next. A replacement that consumed it would
  // miss the second name in "site7_shop,site7_shop".
  struct {
    const char* metin;
    const char* beklenen;
  } durumlar[] = {
      {"define('DB_NAME', 'site7_shop');", "define('DB_NAME', 'zm7_shop');"},
      {"site7_shop site7_shopx xsite7_shop _site7_shop site7_shop_", "zm7_shop site7_shopx xsite7_shop _site7_shop site7_shop_"},
      {"site7_shop,site7_shop", "zm7_shop,zm7_shop"},
      {"site7_shop,site7_shop,site7_shop;site7_shop", "zm7_shop,zm7_shop,zm7_shop;zm7_shop"},
      {"site7_shop", "zm7_shop"},
      {"DB=site7_shop\nUSER=site7_shop\n", "DB=zm7_shop\nUSER=zm7_shop\n"},
      {"site7_sho", "site7_sho"},
      {"Site7_shop-site7_shop.x", "Site7_shop-zm7_shop.x"},
      {"", ""},
  };
  for (auto& d : durumlar) EXPECT_EQ(ajan::kelimeDegistir(d.metin, "site7_shop", "zm7_shop"), d.beklenen) << d.metin;
}

// Two name filters are checked: one picks the files the rewrite may edit, the other recognises the
// preview's database names.
TEST(ZamanAdlar, AyarDosyalariVeOnizlemeAdlari) {
  for (auto ad : {"wp-config.php", ".env", "config.php", "configuration.php", "settings.php", "settings.local.php",
                  "env.php", "database.php", "config.inc.php", "parameters.yml", "parameters.php", "local.xml",
                  "db.php", "connect.php", "baglanti.php", "ayar.php"})
    EXPECT_TRUE(ajan::zamanAyarDosyasi(ad)) << ad;
  // The match is on the exact, case-sensitive file name: a capital letter, an extra suffix or a
  // missing extension is enough to refuse it.
  for (auto ad : {"Config.php", "wp-config.php.bak", "config", "index.php", ""})
    EXPECT_FALSE(ajan::zamanAyarDosyasi(ad)) << ad;
  // The accepted shape is zm, digits, an underscore and then at least one lower-case letter, digit
  // or underscore. So "zm3__" passes with a lone underscore as its last part, while "zm3_" fails
  // because nothing follows.
  for (auto ad : {"zm3_db", "zm12_a_b9", "zm3__"}) EXPECT_TRUE(ajan::onizlemeAdi(ad)) << ad;
  for (auto ad : {"zm3_", "zm_db", "zm3db", "zm3_DB", "zmx3_db", "site3_db", "zm3_d-b", "zm3_d b", ""})
    EXPECT_FALSE(ajan::onizlemeAdi(ad)) << ad;
}

// The copy with the fixture tree of the rewrite's cases.
class ZamanAyar : public ::testing::Test {
 protected:
  const std::string adres = "http://panel.example:47389";
  // Maps the live database name to the name used in the copy. The fixtures lean on its single
  // entry, so a name such as site9_shop has no replacement.
  const std::map<std::string, std::string> adlar = {{"site7_shop", "zm7_shop"}};
  // Holds the mapped name and a longer one that begins with it, so a plain substring replacement
  // would show up as a changed DB_X.
  const std::string wp = "<?php define('DB_NAME', 'site7_shop'); define('DB_X', 'site7_shopx'); ?>\n";
  // The block goes in front of the file's own opening tag, so its defines run first; PHP keeps the
  // first definition of a constant. It ends without a newline, and the expected text joins it
  // directly to the original content.
  std::string ek() const {
    return "<?php define('WP_HOME', '" + adres + "'); define('WP_SITEURL', '" + adres +
           "'); /* zaman makinesi önizlemesi */ ?>";
  }
  std::string Yol(const std::string& ad) const { return k_.yol() + "/" + ad; }
  GeciciKlasor k_;
};

// Each fixture stands for one rule of the walk: file name, depth, size, skipped folder or
// permission bits. The table below then states what must be on disk afterwards.
TEST_F(ZamanAyar, YeniYazimKurallari) {
  k_.Yaz("wp-config.php", wp);
  // Same content as the top-level file, but one folder down: names are replaced here too, yet the
  // address block is not added.
  k_.Yaz("alt/wp-config.php", wp);
  // Depth limit: a file four folders below the root is still rewritten, one five folders below is
  // left alone.
  k_.Yaz("a/b/c/d/config.php", "site7_shop");
  k_.Yaz("a/b/c/d/e/config.php", "site7_shop");
  // The name is 10 bytes long, so the padding brings this file to exactly 1048576 bytes, the
  // largest size that is still rewritten. The next fixture is one byte larger and must stay as it
  // was.
  k_.Yaz("buyuk/config.php", "site7_shop" + std::string(1048576 - 10, ' '));
  k_.Yaz("cok-buyuk/config.php", "site7_shop" + std::string(1048577 - 10, ' '));
  // This file and the next two have eligible names, so it is their folders that keep them out of
  // the rewrite.
  k_.Yaz("node_modules/config.php", "site7_shop");
  k_.Yaz("wp-content/uploads/config.php", "site7_shop");
  k_.Yaz("cache/.env", "DB=site7_shop");
  k_.Yaz(".env", "DB=site7_shop,site7_shop\n");
  k_.Yaz("index.php", "site7_shop");
  k_.Yaz("degismez/ayar.php", "site9_shop");
  ::chmod(Yol("degismez/ayar.php").c_str(), 0640);
  k_.Yaz("izin/db.php", "site7_shop");
  ::chmod(Yol("izin/db.php").c_str(), 0604);

  ajan::rewriteTimeMachineConfig(k_.yol(), adlar, adres);

  struct {
    const char* ad;
    std::string beklenen;
  } durumlar[] = {
      {"wp-config.php", ek() + "<?php define('DB_NAME', 'zm7_shop'); define('DB_X', 'site7_shopx'); ?>\n"},
      {"alt/wp-config.php", "<?php define('DB_NAME', 'zm7_shop'); define('DB_X', 'site7_shopx'); ?>\n"},
      {"a/b/c/d/config.php", "zm7_shop"},
      {"a/b/c/d/e/config.php", "site7_shop"},
      {"buyuk/config.php", "zm7_shop" + std::string(1048576 - 10, ' ')},
      {"cok-buyuk/config.php", "site7_shop" + std::string(1048577 - 10, ' ')},
      {"node_modules/config.php", "site7_shop"},
      {"wp-content/uploads/config.php", "site7_shop"},
      {"cache/.env", "DB=site7_shop"},
      {".env", "DB=zm7_shop,zm7_shop\n"},
      {"index.php", "site7_shop"},
      {"degismez/ayar.php", "site9_shop"},
      {"izin/db.php", "zm7_shop"},
  };
  for (auto& d : durumlar) EXPECT_EQ(DosyaOku(Yol(d.ad)), d.beklenen) << d.ad;
  // Written in place: the permission bits stay.
  struct stat st{};
  ASSERT_EQ(::stat(Yol("izin/db.php").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. 0604 is an unusual mode, so a file recreated
  // with default permissions would not match by chance.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(ZamanAyar, AdHaritasiBosken) {
  // A snapshot without dumps: no names change, the top-level wp-config.php still gets its line.
  k_.Yaz("wp-config.php", wp);
  k_.Yaz("config.php", "site7_shop");
  // The empty map switches off the name replacement but not the address block, which depends on
  // the address alone.
  ajan::rewriteTimeMachineConfig(k_.yol(), {}, adres);
  EXPECT_EQ(DosyaOku(Yol("wp-config.php")), ek() + wp);
  EXPECT_EQ(DosyaOku(Yol("config.php")), "site7_shop");
}

TEST_F(ZamanAyar, BaglantiFIFOVeSertBaglantiAtlanir) {
  GeciciKlasor dis;
  std::string hedef = dis.Yaz("config.php", "site7_shop");
  // A link named like a configuration file, a linked folder, a FIFO, and a
  // hard link to a file outside the copy.
  ASSERT_EQ(::symlink(hedef.c_str(), Yol("config.php").c_str()), 0);
  ASSERT_EQ(::symlink(dis.yol().c_str(), Yol("bag").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", Yol("etc").c_str()), 0);
  fs::create_directories(Yol("fifo"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened this
  // one like a regular file would hang the test.
  ASSERT_EQ(::mkfifo(Yol("fifo/config.php").c_str(), 0644), 0);
  fs::create_directories(Yol("sert"));
  // A hard link looks like a regular file and shares its inode with the outside file, so writing
  // in place through it would change that file. Both temporary folders must be on one file system,
  // or link() fails here.
  ASSERT_EQ(::link(hedef.c_str(), Yol("sert/db.php").c_str()), 0);
  // An ordinary file beside the traps, which shows that the walk skips them and carries on instead
  // of stopping at the first.
  k_.Yaz("ic/settings.php", "site7_shop");
  std::string passwd = DosyaOku("/etc/passwd");

  ajan::rewriteTimeMachineConfig(k_.yol(), adlar, adres);

  // This one file can be reached through the file link, the linked folder and the hard link, so
  // its unchanged content covers all three.
  EXPECT_EQ(DosyaOku(hedef), "site7_shop");
  EXPECT_EQ(DosyaOku(Yol("ic/settings.php")), "zm7_shop");
  EXPECT_EQ(DosyaOku("/etc/passwd"), passwd);
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and could not tell whether the link had
  // been replaced by a regular file.
  ASSERT_EQ(::lstat(Yol("config.php").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ZamanAyar, KokBaglantiysaReddedilir) {
  GeciciKlasor dis;
  dis.Yaz("config.php", "site7_shop");
  ASSERT_EQ(::symlink(dis.yol().c_str(), Yol("kopya").c_str()), 0);
  // A link below the root is skipped quietly, but a root that is itself a link is an error, and
  // nothing behind it may be touched.
  EXPECT_THROW(ajan::rewriteTimeMachineConfig(Yol("kopya"), adlar, adres), std::exception);
  EXPECT_EQ(DosyaOku(dis.yol() + "/config.php"), "site7_shop");
}

// The preview gets https when the panel's address is https and a certificate file exists for its
// host; otherwise it falls back to http. The panel's port is replaced by 47389, and an empty panel
// address gives 127.0.0.1.
TEST(ZamanAdres, SertifikaKurallari) {
  GeciciKlasor k;
  // A copy of the process-wide paths, put back at the end so that later tests do not see this
  // test's certificate folder.
  auto eski = ajan::zamanYollari();
  ajan::zamanYollari().sertifikalar = k.yol();
  // The content is no real certificate: the presence of the file under the host's name is enough
  // for the rule.
  k.Yaz("panel.example/fullchain.pem", "x");
  struct {
    const char* panel;
    bool tls;
    const char* adres;
  } durumlar[] = {
      {"https://panel.example:8443", true, "https://panel.example:47389"},
      {"https://panel.example", true, "https://panel.example:47389"},
      {"http://panel.example:8080", false, "http://panel.example:47389"},
      {"https://baska.example:8443", false, "http://baska.example:47389"},
      {"https://127.0.0.1:8443", false, "http://127.0.0.1:47389"},
      {"http://localhost:47380", false, "http://localhost:47389"},
      {"", false, "http://127.0.0.1:47389"},
  };
  for (auto& d : durumlar) {
    auto a = ajan::previewAddress(d.panel);
    EXPECT_EQ(a.TLS, d.tls) << d.panel;
    EXPECT_EQ(a.Adres, d.adres) << d.panel;
    // The host is filled in only together with TLS, where the nginx template needs it for the
    // certificate paths.
    EXPECT_EQ(a.Host, d.tls ? "panel.example" : "") << d.panel;
  }
  ajan::zamanYollari() = eski;
}

TEST(ZamanSablon, NginxVeFPM) {
  ajan::zamanSablonVerisi v;
  v.Domain = "ornek.example";
  v.User = "site7";
  v.Dir = "/srv/zaman/ornek.example";
  v.YedekID = "0123abcd";
  v.PanelURL = "https://panel.example:8443";
  v.PanelListen = "127.0.0.1:47380";
  // Rendered before TLS and Host are set, so the same data yields the plain variant here and the
  // TLS variant below.
  std::string duz = ajan::renderZamanNginx(v);
  v.TLS = true;
  v.Host = "panel.example";
  std::string tls = ajan::renderZamanNginx(v);
  for (auto s : {"    listen 47389;\n", "    listen [::]:47389;\n", "    root /srv/zaman/ornek.example/public;\n",
                 "        proxy_pass http://127.0.0.1:47380/pma-yetki;\n", "        return 302 https://panel.example:8443/giris;\n",
                 "        fastcgi_param HTTP_COOKIE $norvik_zaman_cerez;\n", "map $http_cookie $norvik_zaman_cerez {\n"})
    EXPECT_NE(duz.find(s), std::string::npos) << s << "\n" << duz;
  // Searching for the bare word rules out the listen flag and both certificate lines at once.
  EXPECT_EQ(duz.find("ssl"), std::string::npos) << duz;
  EXPECT_EQ(duz.find("fastcgi_param HTTPS on"), std::string::npos);
  for (auto s : {"    listen 47389 ssl;\n", "    listen [::]:47389 ssl;\n",
                 "    ssl_certificate /etc/letsencrypt/live/panel.example/fullchain.pem;\n",
                 "    ssl_certificate_key /etc/letsencrypt/live/panel.example/privkey.pem;\n",
                 "        fastcgi_param HTTPS on;\n"})
    EXPECT_NE(tls.find(s), std::string::npos) << s << "\n" << tls;
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the comment line.
  EXPECT_EQ(duz.rfind("# ornek.example zaman makinesi önizlemesi (yedek 0123abcd)", 0), 0u) << duz;

  std::string fpm = ajan::renderZamanFPM(v);
  EXPECT_EQ(fpm.rfind("; ornek.example", 0), 0u);
  for (auto s : {"user = site7\n", "group = site7\n", "listen = /run/norvik-zaman/php.sock\n",
                 "php_admin_value[open_basedir] = /srv/zaman/ornek.example/\n",
                 "php_admin_value[error_log] = /srv/zaman/ornek.example/tmp/php-error.log\n",
                 "php_admin_value[sendmail_path] = /bin/true\n", "pid = /run/norvik-zaman/fpm.pid\n"})
    EXPECT_NE(fpm.find(s), std::string::npos) << s << "\n" << fpm;
}

// The clean-up against a fake runner: which names become statements.
class ZamanTemizlik : public ::testing::Test {
 protected:
  // Points the paths at a temporary folder before the clean-up runs, because it deletes folders
  // and writes the nginx file for real; only the commands are faked.
  void SetUp() override {
    eski_ = ajan::zamanYollari();
    ajan::zamanYollari().nginx = k_.yol() + "/_zaman.conf";
    ajan::zamanYollari().kok = k_.yol() + "/zaman";
    ajan::zamanYollari().calisma = k_.yol() + "/run-zaman";
    // Records every command and reports success, with canned output chosen by the SQL text or the
    // systemctl arguments. It reads birim_ at call time, so a test can change the unit's state
    // between two calls.
    a_.calistirici = [this](const metin::Komut& k) {
      cagrilar_.push_back(k);
      metin::KomutSonucu s;
      s.basladi = true;
      s.cikis = 0;
      std::string girdi = k.girdi.value_or("");
      // The agent's lock-wait bound comes first in every batch; the statements follow.
      if (k.argv[0] == "mariadb")
        sql_.push_back(girdi.rfind("SET SESSION lock_wait_timeout", 0) == 0 ? girdi.substr(girdi.find('\n') + 1) : girdi);
      // The replies mix valid preview names with near misses such as "zm3_" and "zm3_x-y", so the
      // clean-up has to filter what the server returns.
      if (girdi.find("information_schema.SCHEMATA") != std::string::npos)
        s.cikti = "zm3_db\nzm3_\nzm12_a_b\nzm3_x-y\n";
      else if (girdi.find("mysql.user") != std::string::npos)
        s.cikti = "zm3_db@localhost\nzm3_db@%\nzm3_db@127.0.0.1\nzm3_@localhost\nzm4_q@10.0.0.1\n";
      else if (k.argv[0] == "systemctl" && k.argv[1] == "show")
        s.cikti = birim_ + "\n";
      return s;
    };
  }
  void TearDown() override { ajan::zamanYollari() = eski_; }
  // Compares the whole argument list, so a command with an extra or missing argument does not
  // count.
  bool Cagrildi(const std::vector<std::string>& argv) const {
    for (auto& k : cagrilar_)
      if (k.argv == argv) return true;
    return false;
  }

  GeciciKlasor k_;
  ajan::ZamanYollari eski_;
  ajan::Ajan a_{80, 443};
  std::vector<metin::Komut> cagrilar_;
  std::vector<std::string> sql_;
  std::string birim_ = "inactive";
};

TEST_F(ZamanTemizlik, HerIzKalkar) {
  k_.Yaz("_zaman.conf", "server {}\n");
  k_.Yaz("zaman/ornek.example/public/index.php", "x");
  k_.Yaz("run-zaman/php-fpm.conf", "x");
  GeciciKlasor dis;
  dis.Yaz("kalsin.txt", "x");
  // A link inside the tree leads outside it: the recursive removal must delete the link and not
  // the content of its target.
  ASSERT_EQ(::symlink(dis.yol().c_str(), (k_.yol() + "/zaman/ornek.example/public/bag").c_str()), 0);

  EXPECT_EQ(ajan::cleanTimeMachine(a_), "");
  // The preview's block gives way to the closed one: nginx keeps the port.
  std::string kapali = DosyaOku(k_.yol() + "/_zaman.conf");
  EXPECT_EQ(kapali, ajan::zamanKapaliNginx());
  for (auto s : {"    listen 47389;\n", "    listen [::]:47389;\n", "    return 404;\n"})
    EXPECT_NE(kapali.find(s), std::string::npos) << s;
  EXPECT_FALSE(fs::exists(k_.yol() + "/zaman"));
  EXPECT_FALSE(fs::exists(k_.yol() + "/run-zaman"));
  EXPECT_TRUE(fs::exists(dis.yol() + "/kalsin.txt"));
  EXPECT_TRUE(Cagrildi({"systemctl", "reload", "nginx"}));
  std::vector<std::string> dusen;
  for (auto& s : sql_)
    if (s.rfind("DROP", 0) == 0) dusen.push_back(s);
  EXPECT_EQ(dusen, (std::vector<std::string>{"DROP DATABASE IF EXISTS `zm3_db`;", "DROP DATABASE IF EXISTS `zm12_a_b`;",
                                             "DROP USER IF EXISTS 'zm3_db'@'localhost';",
                                             "DROP USER IF EXISTS 'zm3_db'@'127.0.0.1';"}));
}

TEST_F(ZamanTemizlik, BosSunucudaNginxYenilenmez) {
  // The first start puts the closed block in place: from then on nginx holds the port.
  ajan::CleanTimeMachineIfIdle(a_);
  EXPECT_EQ(DosyaOku(k_.yol() + "/_zaman.conf"), ajan::zamanKapaliNginx());
  EXPECT_TRUE(Cagrildi({"systemctl", "reload", "nginx"}));
  // Forgets the first start's commands, so the checks below speak only about later calls.
  cagrilar_.clear();
  sql_.clear();
  ajan::CleanTimeMachineIfIdle(a_);
  // With the closed block in place and no leftovers, the idle check must not even query the
  // database.
  EXPECT_TRUE(sql_.empty());
  EXPECT_FALSE(Cagrildi({"systemctl", "reload", "nginx"}));
  // A leftover folder with a running unit is the unit's own.
  k_.Yaz("zaman/x/public/index.php", "x");
  birim_ = "active";
  ajan::CleanTimeMachineIfIdle(a_);
  EXPECT_TRUE(fs::exists(k_.yol() + "/zaman"));
  birim_ = "inactive";
  ajan::CleanTimeMachineIfIdle(a_);
  EXPECT_FALSE(fs::exists(k_.yol() + "/zaman"));
  // Covers the three calls since the list was cleared. Even the one that removed the folder needs
  // no reload, as the closed block was already in place.
  EXPECT_FALSE(Cagrildi({"systemctl", "reload", "nginx"}));
}

TEST_F(ZamanTemizlik, DurumBirimYoksaKapali) {
  GeciciKlasor durum;
  auto eski = ajan::yedekYollari();
  ajan::yedekYollari().durum = durum.yol();
  // Without a state file and with the unit inactive, the answer holds just the two flags; the
  // other fields are left out of the JSON.
  EXPECT_EQ(metin::json(ajan::timeMachineStatus(a_)).dump(), R"({"aktif":false,"hazir":false})");
  // The file claims an active preview while the unit is inactive. The unit wins for both flags,
  // but the address and the end time still come from the file.
  durum.Yaz("zaman.json", R"({"aktif": true, "hazir": true, "site_id": 5, "adres": "http://h:47389/", "bitis": 9})");
  auto d = ajan::timeMachineStatus(a_);
  EXPECT_FALSE(d.Aktif);
  EXPECT_FALSE(d.Hazir);
  EXPECT_EQ(d.Adres, "http://h:47389/");
  EXPECT_EQ(d.Bitis, 9);
  // Only the unit's state changes here; the ready flag in the file now takes effect.
  birim_ = "active";
  EXPECT_TRUE(ajan::timeMachineStatus(a_).Hazir);
  ajan::yedekYollari() = eski;
}

}  // namespace
