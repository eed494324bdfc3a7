// Cron files of sites.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ajan/cron.h"
#include "metin/hata.h"

namespace ajan {
namespace {

using ajanproto::Cron;

TEST(Cron, RenderedFile) {
  EXPECT_EQ(cronPath(7), "/etc/cron.d/norvik-site7");
  EXPECT_EQ(renderCrons(7, "d.example", {{"*/5 * * * *", "php artisan schedule:run"}, {"@daily", "date +%Y-%m-%d%%"}}),
            "# d.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
            "SHELL=/bin/bash\n"
            "PATH=/usr/local/bin:/usr/bin:/bin\n"
            "*/5 * * * * site7 cd /srv/sites/d.example/public && { php artisan schedule:run ; } >> "
            "/srv/sites/d.example/logs/cron.log 2>&1\n"
            "@daily site7 cd /srv/sites/d.example/public && { date +\\%Y-\\%m-\\%d\\%\\% ; } >> "
            "/srv/sites/d.example/logs/cron.log 2>&1\n");
  EXPECT_EQ(renderCrons(3, "e.example", {}),
            "# e.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
            "SHELL=/bin/bash\nPATH=/usr/local/bin:/usr/bin:/bin\n");
}

TEST(Cron, ListChecks) {
  std::vector<Cron> elli(50, Cron{"0 * * * *", "true"});
  EXPECT_NO_THROW(checkCrons(elli));
  elli.push_back(Cron{"0 * * * *", "true"});
  try {
    checkCrons(elli);
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "en fazla 50 görev eklenebilir");
  }
  // The first invalid job's own message, in list order.
  try {
    checkCrons({{"* * * * *", "ok"}, {"5 4 * * mon", "x"}, {"* * * *", "y"}});
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "geçersiz zaman alanı: \"mon\"");
  }
  EXPECT_THROW(checkCrons({{"* * * * *", "a\nb"}}), metin::Hata);
}

TEST(Cron, StoreReplacesAndRemoves) {
  char ad[] = "/tmp/cron-XXXXXX";
  ASSERT_NE(mkdtemp(ad), nullptr);
  std::string yol = std::string(ad) + "/norvik-site7";
  auto oku = [&] {
    std::ifstream f(yol);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  mode_t eski = umask(077);
  storeCrons(yol, "bir\n", false);
  umask(eski);
  struct stat st{};
  ASSERT_EQ(stat(yol.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  storeCrons(yol, "iki\n", false);
  EXPECT_EQ(oku(), "iki\n");
  storeCrons(yol, "", true);
  EXPECT_FALSE(std::filesystem::exists(yol));
  EXPECT_NO_THROW(storeCrons(yol, "", true));  // already gone
  std::filesystem::remove_all(ad);
}

}  // namespace
}  // namespace ajan
