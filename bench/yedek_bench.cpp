// yedek_durum's answer with 1,000 snapshots in the repository: served from the
// 60-second cache, and listed anew (restic's JSON decoded, sorted). The
// programs the answer asks (restic, systemctl) are stood in by a runner that
// answers at once, so the figures are the agent's own work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ajan/ajan.h"
#include "ajan/yedek/restic.h"
#include "ajanproto/kayitlar.h"
#include "metin/json.h"

namespace {

// Builds a restic-style snapshot list once per Ortam and times backupInfo together with the
// encoding of its answer. The agent runs on a clock and a command runner supplied by Ortam, so
// each benchmark decides through saat whether the cached list is still fresh. The paths of the
// agent's backup settings are global and are pointed at a temporary directory before the first
// call.
std::string Liste(int n) {
  auto j = metin::json::array();
  for (int i = 0; i < n; ++i) {
    char id[65];
    // 8 + 56 hex digits and the terminator fill the 65 bytes. The leading part is i itself, so
    // short ids differ too: i = 10 gives 0000000a.
    std::snprintf(id, sizeof id, "%08x%056x", i, i * 7919);
    metin::json e;
    // Days run from 10 to 27 and seconds from 10 to 59, so no padding is needed. At i = 18 the day
    // falls back to 10, which leaves the list out of time order.
    e["time"] = "2026-12-" + std::to_string(10 + i % 18) + "T03:30:" + std::to_string(10 + i % 50) + ".123456789+03:00";
    e["parent"] = std::string(64, 'e');
    e["tree"] = std::string(64, 'f');
    e["paths"] = {"/srv/sites/site" + std::to_string(i % 40) + ".example", "/var/lib/norvik-yedek/dokum/x"};
    e["hostname"] = "sunucu";
    e["username"] = "root";
    e["tags"] = {i % 8 == 0 ? std::string("sistem") : "site:site" + std::to_string(i % 40) + ".example"};
    e["id"] = id;
    e["short_id"] = std::string(id).substr(0, 8);
    j.push_back(e);
  }
  return j.dump();
}

struct Ortam {
  std::string dizin;
  ajan::Ajan a{80, 443};
  int64_t saat = 1800000000;
  std::string liste = Liste(1000);
  Ortam() {
    char s[] = "/tmp/yedek-bench-XXXXXX";
    dizin = ::mkdtemp(s);
    ajan::yedekYollari().env = dizin + "/restic.env";
    ajan::yedekYollari().durum = dizin;
    std::ofstream(ajan::yedekYollari().env) << "RESTIC_REPOSITORY=/srv/yedek\nRESTIC_PASSWORD=x\n";
    // The clock moves only when a benchmark changes saat, so the cache cannot expire by itself
    // however long a run takes.
    a.saat = [this] { return saat; };
    a.calistirici = [this](const metin::Komut& k) {
      metin::KomutSonucu s;
      s.basladi = true;
      s.cikis = 0;
      if (k.argv[0] == "restic") s.cikti = liste;
      else if (k.argv.size() > 3 && k.argv[3] == "NextElapseUSecRealtime") s.cikti = "Thu 2026-12-17 03:30:00 UTC\n";
      else s.cikti = "inactive\n";
      return s;
    };
  }
  ~Ortam() { std::filesystem::remove_all(dizin); }
};

void BM_YedekDurumOnbellekten(benchmark::State& st) {
  Ortam o;
  // Fills the cache outside the timed loop.
  ajan::backupInfo(o.a);
  for (auto _ : st) {
    ajanproto::Response r;
    r.OK = true;
    r.Yedek = ajan::backupInfo(o.a);
    benchmark::DoNotOptimize(ajanproto::Kodla(r));
  }
}
BENCHMARK(BM_YedekDurumOnbellekten)->Unit(benchmark::kMicrosecond);

void BM_YedekDurumYenidenListeleme(benchmark::State& st) {
  Ortam o;
  for (auto _ : st) {
    o.saat += 61;  // older than the cache
    ajanproto::Response r;
    r.OK = true;
    r.Yedek = ajan::backupInfo(o.a);
    benchmark::DoNotOptimize(ajanproto::Kodla(r));
  }
}
BENCHMARK(BM_YedekDurumYenidenListeleme)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
