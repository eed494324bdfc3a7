#include "ajan/veritabani.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "gecici.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace {

using ajantest::GeciciKlasor;

TEST(SiteDBAdi, YalnizSitenin) {
  struct D {
    int64_t id;
    const char* ad;
    bool gecerli;
  };
  for (const D& d : std::vector<D>{{1, "site1_a", true},
                                   {1, "site1_wp_2", true},
                                   {1, "site1_a123456789012345", true},
                                   {1, "site1_a1234567890123456", false},
                                   {1, "site12_b", false},
                                   {1, "site1a", false},
                                   {1, "site1_", false},
                                   {1, "site1_1a", false},
                                   {1, "site1_A", false},
                                   {1, "site1_a`", false},
                                   {1, "site1_a%", false},
                                   {1, "site1_a'; DROP", false},
                                   {0, "site0_a", false}}) {
    EXPECT_EQ(ajan::SiteDBAdi(d.id, d.ad), d.gecerli) << d.ad;
  }
}

TEST(SQL, Tirnaklar) {
  EXPECT_EQ(ajan::Tanimlayici("a`b"), "`a``b`");
  EXPECT_EQ(ajan::Metin("a'b\\c"), R"('a\'b\\c')");
  EXPECT_EQ(ajan::GrantDeseni("site3_wp"), R"(`site3\_wp`)");
  EXPECT_EQ(ajan::GrantDeseni("a%b_c"), R"(`a\%b\_c`)");
}

TEST(SQL, KullaniciSatirlari) {
  std::string sql = ajan::createDatabaseSQL("site3_wp");
  ajan::writeUserSQL(sql, "site3_wp", "PAROLA");
  EXPECT_EQ(sql,
            "CREATE DATABASE `site3_wp` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\n"
            "CREATE USER IF NOT EXISTS 'site3_wp'@'localhost' IDENTIFIED BY 'PAROLA';\n"
            "ALTER USER 'site3_wp'@'localhost' IDENTIFIED BY 'PAROLA';\n"
            "GRANT ALL PRIVILEGES ON `site3\\_wp`.* TO 'site3_wp'@'localhost';\n"
            "CREATE USER IF NOT EXISTS 'site3_wp'@'127.0.0.1' IDENTIFIED BY 'PAROLA';\n"
            "ALTER USER 'site3_wp'@'127.0.0.1' IDENTIFIED BY 'PAROLA';\n"
            "GRANT ALL PRIVILEGES ON `site3\\_wp`.* TO 'site3_wp'@'127.0.0.1';\n");
  EXPECT_EQ(ajan::dropDatabaseSQL("site3_wp"),
            "DROP DATABASE IF EXISTS `site3_wp`;\n"
            "DROP USER IF EXISTS 'site3_wp'@'localhost';\n"
            "DROP USER IF EXISTS 'site3_wp'@'127.0.0.1';\n");
  EXPECT_EQ(ajan::siteDatabasesSQL(1),
            "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'site1\\_%';");
}

// A stand-in MariaDB: answers the schema list, records statements, and
// writes or fails dumps as told.
struct SahteMariaDB {
  std::string liste;
  std::vector<std::string> sqller;
  std::vector<std::vector<std::string>> dokumler;
  std::string bozuk_dokum;  // the database whose dump fails
  std::string bozuk_sql;    // a statement text that fails
  std::string bozuk_cikti = "ERROR 1045: erişim yok\n";

  metin::Calistirici calistirici() {
    return [this](const metin::Komut& k) {
      metin::KomutSonucu s;
      s.basladi = true;
      s.cikis = 0;
      if (k.argv[0] == "mariadb") {
        // Every batch waits for a lock no longer than a dump may run (the
        // agent's default: 15 minutes), and the client has a deadline too.
        std::string sql = k.girdi.value_or("");
        const std::string once = "SET SESSION lock_wait_timeout = 900;\n";
        EXPECT_EQ(sql.rfind(once, 0), 0u) << sql;
        if (sql.rfind(once, 0) == 0) sql.erase(0, once.size());
        EXPECT_GT(k.sinir, std::chrono::minutes(15));
        sqller.push_back(sql);
        if (!bozuk_sql.empty() && sql.find(bozuk_sql) != std::string::npos) {
          s.cikis = 1;
          s.cikti = bozuk_cikti;
        } else if (sql.find("LIKE") != std::string::npos) {
          s.cikti = liste;
        }
      } else if (k.argv[0] == "mariadb-dump") {
        dokumler.push_back(k.argv);
        if (k.argv.back() == bozuk_dokum) {
          s.cikis = 2;
          s.cikti = "mariadb-dump: Got error: 1049: Unknown database\n";
        } else {
          std::string veri = "-- döküm " + k.argv.back() + "\n";
          EXPECT_EQ(::write(k.cikti_fd, veri.data(), veri.size()), static_cast<ssize_t>(veri.size()));
        }
      }
      return s;
    };
  }
};

TEST(SiteDatabases, YalnizSiteninAdlari) {
  SahteMariaDB m;
  // The LIKE already narrows the list; anything else that comes back is ignored.
  m.liste = "site1_a\nsite1_b\nsite12_b\nsite1a\nsite1_X\nsite1_a`x\n";
  ajan::Ajan a(80, 443);
  a.calistirici = m.calistirici();
  EXPECT_EQ(a.siteDatabases(1), (std::vector<std::string>{"site1_a", "site1_b"}));
}

TEST(BackupAndDrop, DokumBasarisizsaHicbirSeySilinmezVeTekrarlanabilir) {
  GeciciKlasor k;
  std::string klasor = k.yol() + "/site/_veritabani_yedekleri";
  SahteMariaDB m;
  m.liste = "site4_a\nsite4_b\n";
  m.bozuk_dokum = "site4_b";
  ajan::Ajan a(80, 443);
  a.calistirici = m.calistirici();
  ASSERT_EQ(::mkdir((k.yol() + "/site").c_str(), 0755), 0);

  EXPECT_THROW(a.backupAndDropSiteDatabases(4, klasor), metin::Hata);
  for (auto& s : m.sqller) EXPECT_EQ(s.find("DROP"), std::string::npos) << s;
  // The dump this try wrote does not stand in the way of the next try.
  EXPECT_FALSE(ajan::Var(klasor + "/site4_a.sql"));
  EXPECT_FALSE(ajan::Var(klasor + "/site4_b.sql"));

  m.bozuk_dokum.clear();
  m.sqller.clear();
  a.backupAndDropSiteDatabases(4, klasor);
  EXPECT_EQ(ajantest::DosyaOku(klasor + "/site4_a.sql"), "-- döküm site4_a\n");
  EXPECT_EQ(ajantest::DosyaOku(klasor + "/site4_b.sql"), "-- döküm site4_b\n");
  struct stat st{};
  ASSERT_EQ(::stat((klasor + "/site4_a.sql").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(klasor.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(m.sqller.size(), 3u);
  EXPECT_EQ(m.sqller[1], ajan::dropDatabaseSQL("site4_a"));
  EXPECT_EQ(m.sqller[2], ajan::dropDatabaseSQL("site4_b"));
  EXPECT_EQ(m.dokumler.back(), (std::vector<std::string>{"mariadb-dump", "--single-transaction", "--routines",
                                                          "--triggers", "--databases", "site4_b"}));
}

TEST(BackupAndDrop, SilmeYarimKalincaEskiDokumlerKalirYeniDenemeYanina) {
  GeciciKlasor k;
  std::string klasor = k.yol() + "/_veritabani_yedekleri";
  SahteMariaDB m;
  m.liste = "site4_a\nsite4_b\n";
  m.bozuk_sql = "DROP DATABASE IF EXISTS `site4_b`";
  ajan::Ajan a(80, 443);
  a.calistirici = m.calistirici();
  EXPECT_THROW(a.backupAndDropSiteDatabases(4, klasor), metin::Hata);
  EXPECT_TRUE(ajan::Var(klasor + "/site4_a.sql"));
  EXPECT_TRUE(ajan::Var(klasor + "/site4_b.sql"));

  // site4_a is gone; the retry sees only site4_b and dumps it beside the old dump.
  m.liste = "site4_b\n";
  m.bozuk_sql.clear();
  a.backupAndDropSiteDatabases(4, klasor);
  EXPECT_TRUE(ajan::Var(klasor + "/site4_b.1.sql"));
  EXPECT_EQ(m.sqller.back(), ajan::dropDatabaseSQL("site4_b"));
}

TEST(BackupAndDrop, VeritabaniYoksaKlasorYok) {
  GeciciKlasor k;
  SahteMariaDB m;
  ajan::Ajan a(80, 443);
  a.calistirici = m.calistirici();
  a.backupAndDropSiteDatabases(4, k.yol() + "/_veritabani_yedekleri");
  EXPECT_FALSE(ajan::Var(k.yol() + "/_veritabani_yedekleri"));
  EXPECT_TRUE(m.dokumler.empty());
}

TEST(DumpSQL, VarOlanDosyaEzilmezBasarisizDokumSilinir) {
  GeciciKlasor k;
  SahteMariaDB m;
  ajan::Ajan a(80, 443);
  a.calistirici = m.calistirici();
  std::string var = k.Yaz("eski.sql", "eski");
  try {
    a.dumpSQL(var, {"--databases", "site1_a"});
    ADD_FAILURE();
  } catch (const metin::Hata& e) {
    EXPECT_EQ(std::string(e.what()), "open " + var + ": file exists");
  }
  EXPECT_EQ(ajantest::DosyaOku(var), "eski");
  EXPECT_TRUE(m.dokumler.empty());

  m.bozuk_dokum = "site1_yok";
  std::string yeni = k.yol() + "/yeni.sql";
  try {
    a.dumpSQL(yeni, {"--databases", "site1_yok"});
    ADD_FAILURE();
  } catch (const metin::Hata& e) {
    EXPECT_EQ(std::string(e.what()),
              "yedek alınamadı, silme iptal edildi: exit status 2: mariadb-dump: Got error: 1049: Unknown database");
  }
  EXPECT_FALSE(ajan::Var(yeni));
}

TEST(RunSQL, HataMetni) {
  SahteMariaDB m;
  m.bozuk_sql = "SELECT";
  ajan::Ajan a(80, 443);
  a.calistirici = m.calistirici();
  try {
    a.runSQL("SELECT 1;");
    ADD_FAILURE();
  } catch (const metin::Hata& e) {
    EXPECT_EQ(std::string(e.what()), "mariadb: exit status 1: ERROR 1045: erişim yok");
  }
  // A lock held by the site's own connection: the server gave up waiting.
  m.bozuk_sql = "DROP DATABASE";
  m.bozuk_cikti = "ERROR 1205 (HY000) at line 2: Lock wait timeout exceeded; try restarting transaction\n";
  try {
    a.dropDatabase("site1_a");
    ADD_FAILURE();
  } catch (const metin::Hata& e) {
    EXPECT_EQ(std::string(e.what()),
              "mariadb: 900 saniye beklendi, bir tablo kilitli tutuluyor (sitenin açık bir işlemi olabilir); "
              "biraz sonra tekrar deneyin");
  }
}

}  // namespace
