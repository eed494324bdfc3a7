/*
 * Checks the system figures read from /proc and /etc style files, the service list taken from
 * systemctl and the program versions. The tests point the code at a Gecici folder of made-up
 * files, and YolOnune puts shell scripts in front of the real programs on PATH. CPU figures come
 * from the difference between two samples, so those tests rewrite proc/stat between calls of
 * sample. Versions.GercekProgramlar needs nginx, MariaDB, Redis and PHP 8.2 installed.
 */
#include "sysinfo/sysinfo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

class Gecici {
 public:
  Gecici() {
    std::string k = (fs::temp_directory_path() / "sysinfoXXXXXX").string();
    // mkdtemp replaces the X's inside k itself, so k has to be a writable string of its own.
    yol_ = ::mkdtemp(k.data());
  }
  ~Gecici() {
    std::error_code e;
    fs::remove_all(yol_, e);
  }
  std::string Yaz(const std::string& ad, const std::string& icerik, mode_t kip = 0644) const {
    std::string p = yol_ + "/" + ad;
    fs::create_directories(fs::path(p).parent_path());
    // The stream is a temporary, closed at the end of this statement, so a script is complete and
    // no longer open for writing when it is run. Rewriting keeps the inode of an existing file,
    // which the cache test counts on.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << icerik;
    ::chmod(p.c_str(), kip);
    return p;
  }
  const std::string& yol() const { return yol_; }

 private:
  std::string yol_;
};

// Puts a folder first on PATH for the length of a scope.
class YolOnune {
 public:
  // With yalniz the old PATH is left out, so the machine's own programs cannot be found. PATH
  // belongs to the whole process, so scopes have to nest.
  explicit YolOnune(const std::string& klasor, bool yalniz = false) {
    const char* p = std::getenv("PATH");
    eski_ = p ? p : "";
    std::string yeni = yalniz ? klasor : klasor + ":" + eski_;
    setenv("PATH", yeni.c_str(), 1);
  }
  ~YolOnune() { setenv("PATH", eski_.c_str(), 1); }

 private:
  std::string eski_;
};

// The fields are user, nice, system, idle, iowait, irq, softirq, steal, guest and guest_nice. The
// last two stay at 77 and 88, so they cancel out between samples, and the cpu0 line must not be
// mixed into the total.
std::string Stat(uint64_t user, uint64_t idle, uint64_t iowait, uint64_t steal) {
  return "cpu  " + std::to_string(user) + " 0 0 " + std::to_string(idle) + " " + std::to_string(iowait) +
         " 0 0 " + std::to_string(steal) + " 77 88\ncpu0 1 2 3 4 5 6 7 8 9 10\n";
}

}  // namespace

// A total of 0 gives 0 instead of dividing by it, and fractions are cut off: 33.3 becomes 33.
// UINT64_MAX / 2 is itself rounded down, just under half, hence 49 and not 50.
TEST(Usage, Percent) {
  EXPECT_EQ((sysinfo::Usage{0, 0}).Percent(), 0u);
  EXPECT_EQ((sysinfo::Usage{0, 5}).Percent(), 0u);
  EXPECT_EQ((sysinfo::Usage{1000, 333}).Percent(), 33u);
  EXPECT_EQ((sysinfo::Usage{1000, 1000}).Percent(), 100u);
  EXPECT_EQ((sysinfo::Usage{UINT64_MAX, UINT64_MAX / 2}).Percent(), 49u);  // no overflow
}

TEST(Sampler, IlkOrnekSadeceSayaclar) {
  Gecici g;
  g.Yaz("proc/stat", Stat(100, 800, 100, 0));
  sysinfo::Sampler s({g.yol() + "/proc", g.yol() + "/etc", g.yol()});
  s.sample();
  EXPECT_EQ(s.Snapshot().CPUPercent, 0);
  EXPECT_EQ(s.Snapshot().StealPct, 0);
  // +200 total: 50 busy, 100 idle, 50 iowait... busy counts steal too.
  g.Yaz("proc/stat", Stat(150, 850, 150, 50));
  // The total goes from 1000 to 1200, with user, idle, iowait and steal up by 50 each. Busy is
  // user plus steal, 100 of 200 or 50%; steal alone is 25%.
  s.sample();
  auto sn = s.Snapshot();
  EXPECT_DOUBLE_EQ(sn.CPUPercent, 50.0);
  EXPECT_DOUBLE_EQ(sn.StealPct, 25.0);
  // Totals that do not grow (a counter reset) keep the figures and replace the counters.
  g.Yaz("proc/stat", Stat(10, 10, 0, 0));
  s.sample();
  EXPECT_DOUBLE_EQ(s.Snapshot().CPUPercent, 50.0);
  g.Yaz("proc/stat", Stat(20, 100, 0, 0));  // +100: 10 busy
  // Measured from the reset total of 20 to 120. Had the old total of 1200 been kept, this would
  // still look like no growth and the figure would stay at 50.
  s.sample();
  EXPECT_DOUBLE_EQ(s.Snapshot().CPUPercent, 10.0);
  EXPECT_DOUBLE_EQ(s.Snapshot().StealPct, 0.0);
  // A malformed first line changes nothing.
  for (const char* kotu : {"cpu0 1 2 3 4 5 6 7 8\n", "cpu 1 2 3\n", ""}) {
    g.Yaz("proc/stat", kotu);
    s.sample();
    EXPECT_DOUBLE_EQ(s.Snapshot().CPUPercent, 10.0) << kotu;
  }
}

TEST(Sampler, ArkaPlanGorevi) {
  Gecici g;
  g.Yaz("proc/stat", Stat(100, 100, 0, 0));
  // Declared after g and so destroyed before it: the task has stopped by the time its folder is
  // removed.
  sysinfo::Sampler s({g.yol() + "/proc", g.yol() + "/etc", g.yol()});
  s.sample();
  g.Yaz("proc/stat", Stat(200, 100, 0, 0));
  // The task's first step sees user up by 100 and nothing else, so 100%. Later steps read the same
  // counters, find no growth and keep the figure.
  s.Baslat(std::chrono::milliseconds(10));
  // Wait (bounded) for the task's first step; no figure depends on when.
  for (int i = 0; i < 1000 && s.Snapshot().CPUPercent == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_DOUBLE_EQ(s.Snapshot().CPUPercent, 100.0);
}  // the destructor stops the task

TEST(Snapshot, DosyalardanOkur) {
  Gecici g;
  g.Yaz("proc/meminfo",
        "MemTotal:        8000 kB\nMemFree:  100 kB\nMemAvailable:    6000 kB\nSwapTotal:  0 kB\nSwapFree: 0 kB\n"
        "Bozuk: x kB\nsatir-yok\n");
  g.Yaz("proc/uptime", "12345.67 99999.00\n");
  g.Yaz("proc/loadavg", "0.50 1.25 x 1/100 4242\n");
  g.Yaz("proc/sys/kernel/osrelease", "  6.1.0-test\n");
  g.Yaz("etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  sysinfo::Sampler s({g.yol() + "/proc", g.yol() + "/etc", g.yol()});
  auto sn = s.Snapshot();
  EXPECT_EQ(sn.OS, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(sn.Kernel, "6.1.0-test");
  EXPECT_EQ(sn.Uptime, std::chrono::seconds(12345));
  EXPECT_DOUBLE_EQ(sn.Load[0], 0.5);
  EXPECT_DOUBLE_EQ(sn.Load[1], 1.25);
  EXPECT_DOUBLE_EQ(sn.Load[2], 0);
  EXPECT_EQ(sn.Memory.Total, 8000u * 1024);
  // Used is MemTotal less MemAvailable, 8000 - 6000 kB; going by MemFree it would be 7900.
  EXPECT_EQ(sn.Memory.Used, 2000u * 1024);
  EXPECT_EQ(sn.Memory.Percent(), 25u);
  EXPECT_EQ(sn.Swap.Total, 0u);
  EXPECT_EQ(sn.Swap.Percent(), 0u);
  EXPECT_GT(sn.Disk.Total, 0u);
  EXPECT_GT(sn.CPUs, 0);
  EXPECT_FALSE(sn.Hostname.empty());
  auto m = sysinfo::meminfo(g.yol() + "/proc");
  EXPECT_EQ(m["Bozuk"], 0u);
  EXPECT_EQ(m.count("satir-yok"), 0u);

  // Unreadable sources leave zero or empty.
  sysinfo::Sampler bos({g.yol() + "/yok", g.yol() + "/yok", g.yol() + "/yok"});
  auto b = bos.Snapshot();
  EXPECT_EQ(b.OS, "Linux");
  EXPECT_EQ(b.Kernel, "");
  EXPECT_EQ(b.Uptime, std::chrono::seconds(0));
  EXPECT_EQ(b.Memory.Total, 0u);
  EXPECT_EQ(b.Disk.Total, 0u);
}

TEST(OSName, Tablo) {
  // The key must start the line, quotes are optional and the first match wins. An empty value is
  // kept as it is; the fallback is for a missing key or file.
  struct {
    const char* icerik;
    const char* ad;
  } v[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12\"\n", "Debian GNU/Linux 12"},
      {"PRETTY_NAME=Duz Ad\n", "Duz Ad"},
      {"PRETTY_NAME=\n", ""},
      {"NAME=x\n", "Linux"},
      {"PRETTY_NAME=\"a\"\nPRETTY_NAME=\"b\"\n", "a"},
      {" PRETTY_NAME=\"girintili\"\n", "Linux"},
  };
  for (auto& x : v) {
    Gecici g;
    g.Yaz("os-release", x.icerik);
    EXPECT_EQ(sysinfo::osName(g.yol()), x.ad) << x.icerik;
  }
  Gecici g;
  EXPECT_EQ(sysinfo::osName(g.yol()), "Linux");
}

TEST(PHPVersions, Siralama) {
  Gecici g;
  EXPECT_TRUE(sysinfo::PHPVersions(g.yol()).empty());
  g.Yaz("php/8.4/fpm/php-fpm.conf", "");
  g.Yaz("php/8.3/fpm/php-fpm.conf", "");
  g.Yaz("php/7.4/cli/php.ini", "");  // no FPM: not counted
  EXPECT_EQ(sysinfo::PHPVersions(g.yol()), (std::vector<std::string>{"8.3", "8.4"}));
}

// Two PHP versions with FPM bring the list to 11 services. GoogleTest builds a new fixture for
// each test, so files do not carry over.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_.Yaz("etc/php/8.4/fpm/php-fpm.conf", "");
    g_.Yaz("etc/php/8.3/fpm/php-fpm.conf", "");
  }
  // A stand-in systemctl: records its arguments and prints the given answer.
  void SahteSystemctl(const std::string& cikti, int cikis = 0) {
    // The answer sits in its own file, so it needs no shell quoting. The script calls cat, so the
    // rest of PATH must stay in place: use YolOnune without yalniz. argv is overwritten on each
    // run and holds the last one.
    g_.Yaz("cikti", cikti);
    g_.Yaz("bin/systemctl",
           "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + g_.yol() + "/argv'\ncat '" + g_.yol() + "/cikti'\nexit " +
               std::to_string(cikis) + "\n",
           0755);
  }
  std::string Argv() {
    std::ifstream f(g_.yol() + "/argv");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static std::string Blok(const std::string& id, const std::string& load, const std::string& active,
                          const std::string& sub) {
    return "Id=" + id + "\nLoadState=" + load + "\nActiveState=" + active + "\nSubState=" + sub + "\n";
  }
  // Dovecot is unknown to systemd, rspamd has failed, and the other services run; ssh and its
  // socket are the caller's choice. An empty soket leaves the socket's block out.
  std::string Cikti(const std::string& ssh, const std::string& soket) {
    std::string s;
    const char* adlar[] = {"nginx", "php8.3-fpm", "php8.4-fpm", "mariadb", "redis-server", "ssh",
                           "postfix", "dovecot", "rspamd", "norvik-ajan", "fail2ban"};
    for (const char* a : adlar) {
      std::string ad = a;
      if (!s.empty()) s += "\n";
      if (ad == "ssh") s += ssh;
      else if (ad == "dovecot") s += Blok("dovecot.service", "not-found", "inactive", "dead");
      else if (ad == "rspamd") s += Blok("rspamd.service", "loaded", "failed", "failed");
      else s += Blok(ad + ".service", "loaded", "active", "running");
    }
    return s + "\n" + soket;
  }
  Gecici g_;
};

TEST_F(ServicesTest, ListeVeArgumanlar) {
  SahteSystemctl(Cikti(Blok("ssh.service", "loaded", "active", "running"),
                       Blok("ssh.socket", "loaded", "inactive", "dead")));
  YolOnune y(g_.yol() + "/bin");
  auto l = sysinfo::Services(metin::GercekCalistirici(), g_.yol() + "/etc");
  ASSERT_EQ(l.size(), 11u);
  std::vector<std::string> adlar;
  for (auto& s : l) adlar.push_back(s.Name);
  EXPECT_EQ(adlar, (std::vector<std::string>{"nginx", "php8.3-fpm", "php8.4-fpm", "mariadb", "redis-server", "ssh",
                                             "postfix", "dovecot", "rspamd", "norvik-ajan", "fail2ban"}));
  EXPECT_EQ(l[1].Label, "PHP 8.3 (FPM)");
  EXPECT_EQ(l[5].Label, "SSH / SFTP");
  EXPECT_TRUE(l[5].Socket);
  // One call asks for 12 units, yet the list has 11 entries: ssh.socket comes last and is folded
  // into the ssh entry.
  EXPECT_EQ(Argv(),
            "show\n--property=Id,LoadState,ActiveState,SubState\nnginx.service\nphp8.3-fpm.service\n"
            "php8.4-fpm.service\nmariadb.service\nredis-server.service\nssh.service\npostfix.service\n"
            "dovecot.service\nrspamd.service\nnorvik-ajan.service\nfail2ban.service\nssh.socket\n");
  EXPECT_TRUE(l[0].Exists);
  EXPECT_TRUE(l[0].Active);
  EXPECT_EQ(l[0].State, "running");
  // Unknown to systemd: not existing (so never counted as stopped).
  EXPECT_FALSE(l[7].Exists);
  EXPECT_FALSE(l[7].Active);
  // Loaded but failed: existing and not active.
  EXPECT_TRUE(l[8].Exists);
  EXPECT_FALSE(l[8].Active);
  EXPECT_EQ(l[8].State, "failed");
  EXPECT_TRUE(l[5].Active);
  EXPECT_EQ(l[5].State, "running");
}

TEST_F(ServicesTest, SSHSoketle) {
  // ssh counts as active when either the service or the socket is; with an active socket and a
  // stopped service, State is the socket's. A loaded socket also makes ssh exist where the service
  // is not found. Without a socket block the service decides alone.
  struct {
    std::string servis, soket;
    bool aktif, var;
    std::string durum;
  } v[] = {
      {Blok("ssh.service", "loaded", "inactive", "dead"), Blok("ssh.socket", "loaded", "active", "listening"), true,
       true, "listening"},
      {Blok("ssh.service", "loaded", "inactive", "dead"), Blok("ssh.socket", "loaded", "inactive", "dead"), false,
       true, "dead"},
      {Blok("ssh.service", "not-found", "inactive", "dead"), Blok("ssh.socket", "loaded", "active", "listening"),
       true, true, "listening"},
      {Blok("ssh.service", "loaded", "inactive", "dead"), "", false, true, "dead"},
  };
  YolOnune y(g_.yol() + "/bin");
  for (auto& x : v) {
    SahteSystemctl(Cikti(x.servis, x.soket));
    auto l = sysinfo::Services(metin::GercekCalistirici(), g_.yol() + "/etc");
    EXPECT_EQ(l[5].Active, x.aktif) << x.soket;
    EXPECT_EQ(l[5].Exists, x.var) << x.soket;
    EXPECT_EQ(l[5].State, x.durum) << x.soket;
  }
}

TEST_F(ServicesTest, SystemctlYokVeyaHata) {
  {
    // The output is complete, but exit status 1 makes it count for nothing: the entries show as
    // not existing, with no state.
    SahteSystemctl(Cikti(Blok("ssh.service", "loaded", "active", "running"), ""), 1);
    YolOnune y(g_.yol() + "/bin");
    for (auto& s : sysinfo::Services(metin::GercekCalistirici(), g_.yol() + "/etc")) {
      EXPECT_FALSE(s.Exists) << s.Name;
      EXPECT_FALSE(s.Active) << s.Name;
      EXPECT_EQ(s.State, "") << s.Name;
    }
  }
  YolOnune y(g_.yol() + "/bos", true);
  auto l = sysinfo::Services(metin::GercekCalistirici(), g_.yol() + "/etc");
  EXPECT_EQ(l.size(), 11u);
  for (auto& s : l) EXPECT_FALSE(s.Exists) << s.Name;
}

TEST(Versions, GercekProgramlar) {
  Gecici g;
  // Makes 8.2 count as installed; the php8.2 program that gets run is the machine's.
  g.Yaz("php/8.2/fpm/php-fpm.conf", "");
  auto v = sysinfo::GetVersions(metin::GercekCalistirici(), g.yol());
  // nginx writes to standard error; the prefix is gone.
  EXPECT_EQ(v.Nginx.rfind("nginx/", 0), 0u) << v.Nginx;
  EXPECT_NE(v.MariaDB.find("MariaDB"), std::string::npos) << v.MariaDB;
  EXPECT_EQ(v.MariaDB.find('\n'), std::string::npos);
  EXPECT_EQ(v.Redis.rfind("Redis server v=", 0), 0u) << v.Redis;
  ASSERT_EQ(v.PHP.size(), 1u);
  EXPECT_EQ(v.PHP[0].rfind("PHP 8.2", 0), 0u) << v.PHP[0];
  EXPECT_EQ(v.PHP[0].find('\n'), std::string::npos);
}

TEST(Versions, EksikVeHataliProgram) {
  Gecici g;
  g.Yaz("bin/mariadb", "#!/bin/sh\necho 'bozuk' >&2\nexit 3\n", 0755);
  // The whole output is trimmed first, which removes the blank first line; the first line left is
  // then cut out with its trailing spaces.
  g.Yaz("bin/redis-server", "#!/bin/sh\nprintf '  \\n  satir bir  \\nsatir iki\\n'\n", 0755);
  g.Yaz("bin/nginx", "#!/bin/sh\necho 'baska: 1.0' >&2\n", 0755);
  YolOnune y(g.yol() + "/bin", true);
  auto v = sysinfo::GetVersions(metin::GercekCalistirici(), g.yol());
  EXPECT_EQ(v.MariaDB, "");
  EXPECT_EQ(v.Redis, "satir bir  ");  // only the whole output is trimmed
  EXPECT_EQ(v.Nginx, "baska: 1.0");
  EXPECT_TRUE(v.PHP.empty());
  EXPECT_EQ(sysinfo::firstLine(metin::GercekCalistirici(), {"olmayan-program-xyz"}), "");
}

// The server page asks for the versions on every view; each program runs
// again only when the file it runs from changed, or when it gave nothing.
TEST(Versions, OnbellekProgramDegisinceYenilenir) {
  Gecici g;
  auto surum = [&](const std::string& ad, const std::string& satir, mode_t kip = 0755) {
    g.Yaz("bin/" + ad, "#!/bin/sh\necho '" + satir + "'\n", kip);
  };
  surum("nginx", "nginx version: nginx/1.0");
  surum("mariadb", "mariadb 10.0");
  g.Yaz("bin/redis-server", "#!/bin/sh\nexit 3\n", 0755);
  g.Yaz("etc/php/8.2/fpm/php-fpm.conf", "");
  // Hides installed programs, so php8.2 is truly missing until the test writes it.
  YolOnune y(g.yol() + "/bin", true);
  std::map<std::string, int> calisan;
  metin::Calistirici say = [&](const metin::Komut& k) {
    // Counted before the run, so an attempt to start a missing program counts too. The key is the
    // bare name, not the path.
    ++calisan[k.argv.at(0)];
    return metin::Calistir(k);
  };
  sysinfo::SurumOnbellegi o;
  auto bak = [&](const std::map<std::string, int>& beklenen_calisan, const std::string& nginx,
                 const std::string& mariadb, const std::string& redis, const std::string& php) {
    calisan.clear();
    auto v = o.Al(say, g.yol() + "/etc");
    EXPECT_EQ(calisan, beklenen_calisan);
    EXPECT_EQ(v.Nginx, nginx);
    EXPECT_EQ(v.MariaDB, mariadb);
    EXPECT_EQ(v.Redis, redis);
    ASSERT_EQ(v.PHP.size(), 1u);
    EXPECT_EQ(v.PHP[0], php);
  };
  // php8.2 is not installed yet; redis-server fails.
  bak({{"nginx", 1}, {"mariadb", 1}, {"redis-server", 1}, {"php8.2", 1}}, "nginx/1.0", "mariadb 10.0", "", "");
  // nginx and mariadb come from the cache; empty results are not kept, so the other two are tried
  // again.
  bak({{"redis-server", 1}, {"php8.2", 1}}, "nginx/1.0", "mariadb 10.0", "", "");

  // An upgrade writes a new file in place (same size and inode), another
  // renames a new file over the old one, a third installs a missing program.
  surum("nginx", "nginx version: nginx/2.0");
  {
    // File times tick coarsely; a real rewrite lands at a later one.
    struct stat st {};
    std::string yol = g.yol() + "/bin/nginx";
    ASSERT_EQ(::stat(yol.c_str(), &st), 0);
    timespec zaman[2] = {st.st_atim, st.st_mtim};
    // nginx/1.0 and nginx/2.0 are equally long and the file was rewritten in place, so size and
    // inode cannot show the change; a later time has to.
    zaman[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, yol.c_str(), zaman, 0), 0);
  }
  g.Yaz("bin/mariadb.yeni", "#!/bin/sh\necho 'mariadb 11.4.2'\n", 0755);
  fs::rename(g.yol() + "/bin/mariadb.yeni", g.yol() + "/bin/mariadb");
  surum("php8.2", "PHP 8.2.1 (cli)");
  surum("redis-server", "Redis server v=7.0");
  bak({{"nginx", 1}, {"mariadb", 1}, {"redis-server", 1}, {"php8.2", 1}}, "nginx/2.0", "mariadb 11.4.2",
      "Redis server v=7.0", "PHP 8.2.1 (cli)");
  bak({}, "nginx/2.0", "mariadb 11.4.2", "Redis server v=7.0", "PHP 8.2.1 (cli)");

  // A program no longer there (or no longer runnable) is not shown from the cache.
  fs::remove(g.yol() + "/bin/nginx");
  ::chmod((g.yol() + "/bin/php8.2").c_str(), 0644);
  // Both are tried again and give nothing, and their old texts are not used. Mode 0644 has no
  // execute bit, which stops even root.
  bak({{"nginx", 1}, {"php8.2", 1}}, "", "mariadb 11.4.2", "Redis server v=7.0", "");
}
