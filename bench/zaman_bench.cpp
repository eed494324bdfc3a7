// The time machine's configuration rewrite over a copy of about 21,000 entries:
// 400 folders four levels deep with 49 files each, one in seven named like a
// configuration file and naming the site database. Each round rewrites the
// names back and forth, so every round writes as much as the first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ajan/yedek/zaman.h"

namespace {

namespace fs = std::filesystem;

struct Agac {
  std::string kok;
  Agac() {
    char ad[] = "/tmp/zaman-bench-XXXXXX";
    kok = ::mkdtemp(ad);
    int sayi = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 10; ++b)
        for (int c = 0; c < 10; ++c) {
          std::string d = kok + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
          fs::create_directories(d);
          sayi += 1;
          for (int i = 0; i < 49; ++i, ++sayi) {
            std::string ad = i % 7 == 0 ? (i % 14 == 0 ? "d" + std::to_string(i) + "/config.php" : ".env")
                                        : "dosya" + std::to_string(i) + ".php";
            if (i % 14 == 0) fs::create_directories(d + "/d" + std::to_string(i));
            std::ofstream(d + "/" + ad) << "<?php define('DB_NAME', 'site7_shop'); /* " << std::string(2000, 'x')
                                        << " */\n";
          }
        }
    std::ofstream(kok + "/wp-config.php") << "<?php define('DB_NAME', 'site7_shop');\n";
    girdi = sayi;
  }
  ~Agac() {
    std::error_code ec;
    fs::remove_all(kok, ec);
  }
  int girdi = 0;
};

void BM_AyarYenidenYazim(benchmark::State& st) {
  static Agac agac;
  const std::map<std::string, std::string> ileri = {{"site7_shop", "zm7_shop"}};
  const std::map<std::string, std::string> geri = {{"zm7_shop", "site7_shop"}};
  bool yon = true;
  for (auto _ : st) {
    ajan::rewriteTimeMachineConfig(agac.kok, yon ? ileri : geri, "http://panel.example:47389");
    yon = !yon;
  }
  st.counters["girdi"] = agac.girdi;
}
BENCHMARK(BM_AyarYenidenYazim)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk when no name matches: every candidate is opened and read,
// nothing is written (a copy whose dumps name other databases).
void BM_AyarYuruyusuYazmasiz(benchmark::State& st) {
  static Agac agac;
  const std::map<std::string, std::string> yok = {{"site9_yok", "zm9_yok"}};
  for (auto _ : st) ajan::rewriteTimeMachineConfig(agac.kok + "/a0", yok, "http://panel.example:47389");
  st.counters["girdi"] = agac.girdi / 4;
}
BENCHMARK(BM_AyarYuruyusuYazmasiz)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
