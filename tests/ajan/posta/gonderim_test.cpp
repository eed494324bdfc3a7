// The pure parts of the sending limits: summing the scanned counters, reading
// the map's limits and Redis's address, and the rule the agent installs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "ajan/posta/gonderim.h"

namespace {

using namespace ajan::posta;

// 2026-12-17 07:30:00 UTC.
constexpr int64_t kSimdi = 1797492600;

TEST(Gonderim, SaatDamgasiUTC) {
  EXPECT_EQ(saatDamgasi(kSimdi), "2026121707");
  EXPECT_EQ(saatDamgasi(kSimdi - 24 * 3600), "2026121607");
  EXPECT_EQ(saatDamgasi(0), "1970010100");
}

TEST(Gonderim, ToplamSaatGunVeDurdurulan) {
  std::vector<std::string> k = {
      "nk:say:site:1:2026121707",        // this hour
      "nk:say:site:1:2026121608",        // 23 hours ago: in the day
      "nk:say:site:1:2026121607",        // 24 hours ago: out
      "nk:say:site:1:2026121606",        // 25 hours ago: out
      "nk:say:kutu:info@a.test:2026121707",
      "nk:say:kutu:-:2026121707",        // no mailbox: never shown
      "nk:say:kutu:x@b.test:2026121700",
      "nk:dur:kutu:info@a.test",
      "nk:dur:site:3",
      "nk:say:bozuk",                    // no hour stamp
      "baska:anahtar",
      "nk:say:site:2:2026121707",
      "nk:say:site:4:2026121707",  // no value: the list of values is shorter
  };
  std::vector<std::string> v = {"7", "5", "100", "1000", "3", "9", "4", "1797490000", "sayı değil", "8", "6", "abc"};
  ajanproto::GonderimDurum d;
  gonderimTopla(d, k, v, kSimdi);
  using M = std::map<std::string, int64_t>;
  EXPECT_EQ(*d.Saat, (M{{"site:1", 7}, {"kutu:info@a.test", 3}, {"site:2", 0}}));
  EXPECT_EQ(*d.Gun, (M{{"site:1", 12}, {"kutu:info@a.test", 3}, {"kutu:x@b.test", 4}, {"site:2", 0}}));
  EXPECT_EQ(*d.Durdurulan, (M{{"kutu:info@a.test", 1797490000}, {"site:3", 0}}));
}

struct GeciciDosya {
  std::string yol;
  explicit GeciciDosya(const std::string& icerik) {
    char s[] = "/tmp/gonderim-XXXXXX";
    int fd = ::mkstemp(s);
    yol = s;
    ::close(fd);
    std::ofstream(yol, std::ios::binary) << icerik;
  }
  ~GeciciDosya() { ::unlink(yol.c_str()); }
};

TEST(Gonderim, HaritadanSinirlar) {
  struct {
    const char* ad;
    std::string icerik;
    int64_t site, kutu;
  } tablo[] = {
      {"yazılan", "# başlık\nsinir:site 300\nsinir:kutu 100\nalan:a.test 1\n", 300, 100},
      {"eksik kutu", "sinir:site 300\n", 300, 200},
      {"sonraki kazanır, boşluk kırpılır", "sinir:site 300\nsinir:site \t 40 \n", 40, 200},
      {"sayı değil", "sinir:site 3x0\nsinir:kutu\n", 500, 200},
      {"aralık denetlenmez", "sinir:site 5\nsinir:kutu 999999\n", 5, 999999},
  };
  for (auto& t : tablo) {
    GeciciDosya f(t.icerik);
    auto s = currentSendLimits(f.yol);
    EXPECT_EQ(s.Site, t.site) << t.ad;
    EXPECT_EQ(s.Kutu, t.kutu) << t.ad;
  }
  auto s = currentSendLimits("/yok/norvik-gonderim.map");
  EXPECT_EQ(s.Site, 500);
  EXPECT_EQ(s.Kutu, 200);
}

TEST(Gonderim, RedisAdresi) {
  struct {
    std::string conf;
    bool ok;
    std::string adres, port;
  } tablo[] = {
      {"servers = \"127.0.0.1:6379\";\n", true, "127.0.0.1", "6379"},
      {"# yorum\nservers=\"10.0.0.5:7000\";\nservers = \"127.0.0.1:1\";", true, "10.0.0.5", "7000"},
      {"servers = \"localhost:6379\";", false, "", ""},
      {"servers = \"[::1]:6379\";", false, "", ""},
      {"servers = \"/run/redis.sock\";", false, "", ""},
      {"", false, "", ""},
  };
  for (auto& t : tablo) {
    std::string a, p;
    EXPECT_EQ(redisAdresi(t.conf, a, p), t.ok) << t.conf;
    EXPECT_EQ(a, t.adres) << t.conf;
    EXPECT_EQ(p, t.port) << t.conf;
  }
}

TEST(Gonderim, RedisParolasi) {
  struct {
    std::string conf;
    bool ok;
    std::string parola;
  } tablo[] = {
      {"servers = \"127.0.0.1:6379\";\npassword = \"a1b2\";\n", true, "a1b2"},
      {"password=\"x\"; password = \"y\";", true, "x"},
      {"sentinel_password = \"s\";\nservers = \"127.0.0.1:6379\";", false, ""},
      {"servers = \"127.0.0.1:6379\";", false, ""},
      {"password = \"\";", false, ""},
  };
  for (auto& t : tablo) {
    std::string p;
    EXPECT_EQ(redisParolasi(t.conf, p), t.ok) << t.conf;
    EXPECT_EQ(p, t.parola) << t.conf;
  }
}

TEST(Gonderim, KuralVeBetigi) {
  std::string_view k = gonderimKurali();
  EXPECT_EQ(k.substr(0, k.find('\n')),
            "-- NORVIKANT Panel: giden posta sınırı. Bu dosya panel ajanı tarafından yazılır, elle düzenlemeyin.");
  std::string b = gonderimSayacBetigi();
  EXPECT_NE(b.find("INCRBY"), std::string::npos);
  EXPECT_NE(k.find(b), std::string_view::npos);
  EXPECT_EQ(b.find("]=]"), std::string::npos);
}

}  // namespace
