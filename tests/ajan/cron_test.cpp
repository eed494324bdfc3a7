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

// The whole expected text is spelt out, so a change to the prefix, the quoting or the order of
// options shows up as a difference. The three jobs also cover three schedule forms: plain fields,
// an @ name and a weekday name.
TEST(Cron, RenderedFile) {
  EXPECT_EQ(cronPath(7), "/etc/cron.d/norvik-site7");
  // The && keeps the command from running when the cd fails, and the braces group it, so that the
  // redirect in son takes the output of a job made of several commands.
  const std::string bas =
      "root systemd-run --scope --quiet --slice=norvik-site7.slice -- setpriv --reuid=site7 --regid=site7 "
      "--init-groups -- env -i HOME=/srv/sites/d.example USER=site7 LOGNAME=site7 SHELL=/bin/bash "
      "PATH=/usr/local/bin:/usr/bin:/bin /bin/bash -c 'cd /srv/sites/d.example/public && { ";
  const std::string son = " ; } >> /srv/sites/d.example/logs/cron.log 2>&1'\n";
  EXPECT_EQ(renderCrons(7, "d.example",
                        {{"*/5 * * * *", "php artisan schedule:run"},
                         {"@daily", "date +%Y-%m-%d%%"},
                         {"0 3 * * sun", R"(printf '%s\n' "$HOME" 'a\%b' \\ x\)"}}),
            "# d.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
            "SHELL=/bin/bash\n"
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
            "*/5 * * * * " + bas + "php artisan schedule:run" + son +
            "@daily " + bas + R"(date +\%Y-\%m-\%d\%\%)" + son +
            // A quote leaves bash's single quotes and comes back; every
            // backslash and percent sign is doubled for cron.
            "0 3 * * sun " + bas + R"(printf '\\''\%s\\n'\\'' "$HOME" '\\''a\\\%b'\\'' \\\\ x\\)" + son);
  EXPECT_EQ(renderCrons(3, "e.example", {}),
            "# e.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
            "SHELL=/bin/bash\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n");
}

// The line's command part as cron counts it: the prefix, the quoting and the
// doubled % and \ included. One character past cron's limit refuses the list
// (cron would drop the whole file, every other job with it).
TEST(Cron, LineLongerThanCronReadsIsRefused) {
  const std::string alan = "d.example";
  // Counts from behind "@daily root " up to the newline, so the schedule and the user name are not
  // part of the length.
  auto uzunluk = [&](const std::string& komut) {
    std::string f = renderCrons(7, alan, {{"@daily", komut}});
    std::string satir = f.substr(f.rfind("@daily root ") + std::string("@daily root ").size());
    return satir.size() - 1;  // the newline
  };
  const size_t bos = uzunluk("");
  ASSERT_LT(bos, kCronSatirKomutu);
  // The room left for a command, found by measuring an empty one, so the cases below still hold
  // when the prefix changes its length.
  const size_t sigar = kCronSatirKomutu - bos;
  // With sigar at 101, 50 percent signs take 100 characters and the two x's after them make 102,
  // one too many; 20 quotes also take 100, and a single x then fills the line exactly.
  struct {
    const char* ad;
    std::string komut;
    bool kabul;
  } tablo[] = {
      {"tam sınırda", std::string(sigar, 'x'), true},
      {"bir fazla", std::string(sigar + 1, 'x'), false},
      {"yüzde işareti iki sayılır", std::string(sigar / 2, '%') + std::string(sigar % 2 + 1, 'x'), false},
      // ' becomes '\'' for bash, and its backslash is doubled for cron.
      {"tırnak beş sayılır", std::string(sigar / 5, '\'') + std::string(sigar % 5, 'x'), true},
      {"tırnak beş sayılır, bir fazla", std::string(sigar / 5, '\'') + std::string(sigar % 5 + 1, 'x'), false},
  };
  for (const auto& t : tablo) {
    if (t.kabul) {
      EXPECT_NO_THROW(renderCrons(7, alan, {{"@daily", t.komut}})) << t.ad;
      EXPECT_EQ(uzunluk(t.komut), kCronSatirKomutu) << t.ad;
      continue;
    }
    try {
      // The long job stands second, behind a valid one, so the message has to give its place in
      // the list, counted from 1.
      renderCrons(7, alan, {{"@hourly", "true"}, {"@daily", t.komut}});
      ADD_FAILURE() << t.ad;
    } catch (const metin::Hata& e) {
      EXPECT_EQ(std::string(e.what()).rfind("2. görevin komutu cron satırına sığmıyor: satırda ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("cron en fazla " + std::to_string(kCronSatirKomutu) + " okur"), std::string::npos) << e.what();
    }
  }
}

TEST(Cron, ListChecks) {
  // Fifty jobs pass and the 51st is refused, although it is the same valid job.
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
    // The second job fails on weekday 8 and the third has only four fields; the text must be about
    // the second.
    checkCrons({{"* * * * *", "ok"}, {"5 4 * * 8", "x"}, {"* * * *", "y"}});
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "geçersiz zaman alanı: \"8\" (haftanın günü 0-7 ya da sun-sat olmalı)");
  }
  // A newline would end the job's line in the cron file and turn the rest into a line of its own.
  EXPECT_THROW(checkCrons({{"* * * * *", "a\nb"}}), metin::Hata);
}

TEST(Cron, StoreReplacesAndRemoves) {
  // A writable array, because mkdtemp puts the chosen name over the X's.
  char ad[] = "/tmp/cron-XXXXXX";
  ASSERT_NE(mkdtemp(ad), nullptr);
  std::string yol = std::string(ad) + "/norvik-site7";
  auto oku = [&] {
    std::ifstream f(yol);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  // The umask belongs to the whole process, so it is put back right after the store.
  mode_t eski = umask(077);
  storeCrons(yol, "bir\n", false);
  umask(eski);
  struct stat st{};
  ASSERT_EQ(stat(yol.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  storeCrons(yol, "iki\n", false);
  EXPECT_EQ(oku(), "iki\n");
  // With true as the last argument the file is removed instead of written.
  storeCrons(yol, "", true);
  EXPECT_FALSE(std::filesystem::exists(yol));
  EXPECT_NO_THROW(storeCrons(yol, "", true));  // already gone
  std::filesystem::remove_all(ad);
}

}  // namespace
}  // namespace ajan
