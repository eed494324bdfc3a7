/*
 * These unit tests check the readers of kernel counter files, the per-site usage figures and the
 * disk totals without a real slice, systemd or database. Counters come from small files written
 * into a test folder, and command results come from fake runners that record the argv they were
 * given. A test puts its lambdas into an ajan::Ajan (calistirici for commands, uyu for sleeping,
 * an for the clock) before it calls the function under test. A sleep lambda can therefore rewrite
 * a counter file between two samples.
 */
#include <gtest/gtest.h>

#include "ajan/ajan.h"
#include "ajan/disk.h"
#include "ajan/kaynak.h"
#include "gecici.h"

namespace {

using ajantest::GeciciKlasor;

TEST(ReadInt, DosyaVeSayi) {
  GeciciKlasor k;
  EXPECT_EQ(ajan::readInt(k.Yaz("a", " 12345\n")), 12345);
  // Text that is not a number, such as the "max" of a cgroup limit file, reads as 0 just like a
  // missing file, so a caller cannot tell either from a true zero.
  EXPECT_EQ(ajan::readInt(k.Yaz("b", "max\n")), 0);
  EXPECT_EQ(ajan::readInt(k.yol() + "/yok"), 0);
  std::string stat = k.Yaz("cpu.stat", "usage_usec 500\nuser_usec 300\nnr_throttled 7\nnr_throttled_x 9\n");
  EXPECT_EQ(ajan::readKeyed(stat, "usage_usec"), 500);
  // Keys match whole: nr_throttled gives 7 and not the 9 of nr_throttled_x, and "user" does not
  // find user_usec.
  EXPECT_EQ(ajan::readKeyed(stat, "nr_throttled"), 7);
  EXPECT_EQ(ajan::readKeyed(stat, "user"), 0);
  EXPECT_EQ(ajan::readKeyed(k.Yaz("e", "oom 1\noom_kill x\n"), "oom_kill"), 0);
  EXPECT_EQ(ajan::readKeyed(k.yol() + "/yok", "oom_kill"), 0);
}

// The lambda from calistirici() captures this, so the object must outlive the calls made through
// it. Exit 3 is what systemctl is-active gives for a unit that is not running.
struct SahteSystemctl {
  bool aktif = false;
  std::vector<std::vector<std::string>> cagrilar;
  metin::Calistirici calistirici() {
    return [this](const metin::Komut& k) {
      cagrilar.push_back(k.argv);
      metin::KomutSonucu s;
      s.basladi = true;
      s.cikis = aktif ? 0 : 3;
      return s;
    };
  }
};

TEST(SiteUsage, DilimYokken) {
  GeciciKlasor k;
  SahteSystemctl sc;
  sc.aktif = true;
  ajan::Ajan a(80, 443);
  a.calistirici = sc.calistirici();
  auto d = ajan::siteUsage(a, 5, k.yol());
  EXPECT_FALSE(d.Etkin);
  EXPECT_EQ(d.Cekirdek, a.Cekirdek);
  EXPECT_GT(d.Cekirdek, 0);
  EXPECT_TRUE(d.PHPAktif);
  EXPECT_EQ(d.Bellek, 0);
  EXPECT_EQ(d.CPU, 0);
  ASSERT_EQ(sc.cagrilar.size(), 1u);
  EXPECT_EQ(sc.cagrilar[0],
            (std::vector<std::string>{"systemctl", "is-active", "--quiet", "norvik-php-site5.service"}));
}

TEST(SiteUsage, DilimDosyalari) {
  GeciciKlasor k;
  std::string d = "norvik.slice/norvik-site5.slice/";
  k.Yaz(d + "cpu.stat", "usage_usec 1000\nnr_throttled 4\n");
  k.Yaz(d + "memory.current", "1048576\n");
  k.Yaz(d + "pids.current", "7\n");
  k.Yaz(d + "memory.events", "low 0\noom 2\noom_kill 1\n");
  // No memory.peak: an older kernel.
  SahteSystemctl sc;
  ajan::Ajan a(80, 443);
  a.calistirici = sc.calistirici();
  // Between the two samples the slice used CPU time.
  a.uyu = [&](std::chrono::milliseconds) {
    // The sleep hook runs between the two readings, so the counter grows by 2000000 usec there.
    // The clock is not replaced in this test, so the percentage is only checked to be above 0.
    k.Yaz(d + "cpu.stat", "usage_usec 2001000\nnr_throttled 4\n");
  };
  auto u = ajan::siteUsage(a, 5, k.yol());
  EXPECT_TRUE(u.Etkin);
  EXPECT_FALSE(u.PHPAktif);
  EXPECT_GT(u.CPU, 0);
  EXPECT_EQ(u.Bellek, 1048576);
  EXPECT_EQ(u.BellekTepe, 0);
  EXPECT_EQ(u.Islem, 7);
  // The count comes from oom_kill (1), not from oom (2).
  EXPECT_EQ(u.OOM, 1);
  EXPECT_EQ(u.Yavaslama, 4);

  // An idle slice (equal samples) and an unreadable cpu.stat give 0, never less.
  a.uyu = [](std::chrono::milliseconds) {};
  EXPECT_EQ(ajan::siteUsage(a, 5, k.yol()).CPU, 0);
  std::filesystem::remove(k.yol() + "/" + d + "cpu.stat");
  auto y = ajan::siteUsage(a, 5, k.yol());
  EXPECT_EQ(y.CPU, 0);
  EXPECT_EQ(y.Yavaslama, 0);
  EXPECT_EQ(y.Bellek, 1048576);
}

// A view with the site's reading from the last minute (and at least half a
// second old) does not wait for a sample: the figure is the usage since then.
TEST(SiteUsage, YakinOkumaBeklemez) {
  GeciciKlasor k;
  std::string stat = k.Yaz("cpu.stat", "usage_usec 1000000\n");
  ajan::Ajan a(80, 443);
  // Time moves only where the test adds to this variable, so the percentages come out exact.
  auto simdi = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  a.an = [&] { return simdi; };
  int uyku = 0;
  int64_t kullanim = 1000000;
  auto kullan = [&](int64_t usec) {
    kullanim += usec;
    k.Yaz("cpu.stat", "usage_usec " + std::to_string(kullanim) + "\n");
  };
  // A sample: 250 ms of CPU in 500 ms.
  a.uyu = [&](std::chrono::milliseconds d) {
    ++uyku;
    simdi += d;
    kullan(250000);
  };
  // With no earlier reading the call has to sample: 250000 usec used in 500 ms is 50 percent.
  EXPECT_DOUBLE_EQ(ajan::cpuKullanimi(a, 5, stat), 50);
  EXPECT_EQ(uyku, 1);

  struct Durum {
    const char* ad;
    std::chrono::milliseconds gecen;
    int64_t kullanilan;
    bool ornek;     // sampled again (500 ms)
    double yuzde;
  };
  // The rows share one Ajan and clock, so their order matters: a gap counts from the reading left
  // by the row before. 2500000 usec in 10 s is 25 percent.
  for (auto d : std::vector<Durum>{
           {"10 sn sonra, son okumadan beri", std::chrono::seconds(10), 2500000, false, 25},
           {"tam 60 sn", std::chrono::seconds(60), 60000000, false, 100},
           {"yarım saniyeden genç", std::chrono::milliseconds(200), 0, true, 50},
           {"bir dakikadan eski", std::chrono::seconds(61), 0, true, 50},
           {"dilim yeniden başladı (sayaç küçüldü)", std::chrono::seconds(5), -5000000, true, 50},
       }) {
    simdi += d.gecen;
    kullan(d.kullanilan);
    int once = uyku;
    EXPECT_DOUBLE_EQ(ajan::cpuKullanimi(a, 5, stat), d.yuzde) << d.ad;
    EXPECT_EQ(uyku - once, d.ornek ? 1 : 0) << d.ad;
  }
  // Another site has no reading of its own.
  int once = uyku;
  simdi += std::chrono::seconds(2);
  // Readings are kept per site: site 5's is recent enough to be used, yet site 6 samples although
  // the file is the same.
  ajan::cpuKullanimi(a, 6, stat);
  EXPECT_EQ(uyku - once, 1);
}

TEST(Disk, CiktiCozumleme) {
  // Sizes are keyed by the last part of the path. A line without a tab is dropped, while a size
  // that does not parse keeps its name with 0.
  EXPECT_EQ(ajan::duCiktisi("4096\t/srv/sites/a.example\n123\t/srv/sites/.gizli\nbozuk satir\nx\t/srv/sites/b.example\n"),
            (std::map<std::string, int64_t>{{"a.example", 4096}, {".gizli", 123}, {"b.example", 0}}));
  EXPECT_EQ(ajan::dbBoyutCiktisi("site1_a\t16384\nsite2_b\tx\nuc alan var\n\n"),
            (std::map<std::string, int64_t>{{"site1_a", 16384}, {"site2_b", 0}}));
}

TEST(Disk, DuVeSorgu) {
  GeciciKlasor k;
  std::vector<std::vector<std::string>> cagrilar;
  bool mariadb_calisir = true;
  ajan::Ajan a(80, 443);
  a.calistirici = [&](const metin::Komut& km) {
    cagrilar.push_back(km.argv);
    metin::KomutSonucu s;
    s.basladi = true;
    if (km.argv[0] == "du") {
      EXPECT_EQ(km.sinir, std::chrono::seconds(20));
      // Killed after the first folder: what it printed still counts.
      s.sinyal = 9;
      s.cikti = "100\t" + k.yol() + "/a.example\n";
    } else {
      s.cikis = mariadb_calisir ? 0 : 1;
      s.cikti = mariadb_calisir ? "site1_a\t16384\n" : "ERROR 2002";
    }
    return s;
  };
  // Nothing under the folder: du is not started.
  auto bos = ajan::diskUsage(a, k.yol());
  EXPECT_TRUE(bos.siteler.empty());
  ASSERT_EQ(cagrilar.size(), 1u);
  EXPECT_EQ(cagrilar[0][0], "mariadb");
  EXPECT_EQ(bos.veritabani, (std::map<std::string, int64_t>{{"site1_a", 16384}}));

  k.Yaz("a.example/public/index.php", "x");
  k.Yaz(".gizli/x", "y");
  cagrilar.clear();
  mariadb_calisir = false;
  auto d = ajan::diskUsage(a, k.yol());
  // .gizli was passed to du but has no printed line, so it is absent rather than 0. The failed
  // mariadb run empties only the database half.
  EXPECT_EQ(d.siteler, (std::map<std::string, int64_t>{{"a.example", 100}}));
  EXPECT_TRUE(d.veritabani.empty());
  ASSERT_EQ(cagrilar[0].size(), 4u);
  EXPECT_EQ(cagrilar[0][3], k.yol() + "/a.example");
  EXPECT_EQ(cagrilar[0][2], k.yol() + "/.gizli");
}

}  // namespace
