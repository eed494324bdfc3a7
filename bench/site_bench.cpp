// Site creation and a settings call that changes nothing, through the real
// agent's socket inside the sandbox (KUM=1, as root: scripts/kum/kum.sh
// --nginx --php --mariadb -- <build>/bench/site_bench). The in-process case
// measures the agent's own work for the unchanged settings call with a
// runner that answers at once, i.e. without the cost of the service manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include "ajan/ajan.h"
#include "ajan/site.h"
#include "ajan/kum/ajan_sureci.h"
#include "ajanproto/istemci.h"

namespace {

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

kumtest::AjanSureci& Ortak() {
  static kumtest::AjanSureci d("/run/norvik-ajan/site-bench.sock");
  return d;
}

ajanproto::Request Istek(const std::string& komut, int64_t id) {
  ajanproto::Request r;
  r.Komut = komut;
  r.SiteID = id;
  r.Domain = "bench" + std::to_string(id) + ".example";
  r.PHP = "8.2";
  return r;
}

std::atomic<int64_t> sonraki{700};

void BM_SiteEkle(benchmark::State& state) {
  if (!KumIcinde()) {
    state.SkipWithError("yalnız kum içinde");
    return;
  }
  for (auto _ : state) {
    int64_t id = sonraki++;
    auto t0 = std::chrono::steady_clock::now();
    auto c = Ortak().Cagir(Istek("site_ekle", id));
    auto t1 = std::chrono::steady_clock::now();
    if (c.hata) state.SkipWithError(c.hata->c_str());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    Ortak().Cagir(Istek("site_sil", id));
  }
}
BENCHMARK(BM_SiteEkle)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// A fresh site through the agent to measure on; none (and the benchmark
// skipped) outside the sandbox or when creation fails.
std::optional<int64_t> SiteKur(benchmark::State& state) {
  if (!KumIcinde()) {
    state.SkipWithError("yalnız kum içinde");
    return std::nullopt;
  }
  int64_t id = sonraki++;
  if (auto c = Ortak().Cagir(Istek("site_ekle", id)); c.hata) {
    state.SkipWithError(c.hata->c_str());
    return std::nullopt;
  }
  return id;
}

void BM_SiteAyarlaDegisiksiz(benchmark::State& state) {
  auto kurulan = SiteKur(state);
  if (!kurulan) return;
  int64_t id = *kurulan;
  auto r = Istek("site_ayarla", id);
  r.Ayar = ajan::varsayilanAyar("8.2");
  for (auto _ : state) {
    auto c = Ortak().Cagir(r);
    if (c.hata) state.SkipWithError(c.hata->c_str());
  }
  Ortak().Cagir(Istek("site_sil", id));
}
BENCHMARK(BM_SiteAyarlaDegisiksiz)->Iterations(10)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The same unchanged settings call in this process, every program answering
// at once: what the agent itself spends (checks, rendering, comparing).
void BM_SiteAyarlaDegisiksizAjanIci(benchmark::State& state) {
  auto kurulan = SiteKur(state);
  if (!kurulan) return;
  int64_t id = *kurulan;
  ajan::Ajan a(80, 443);
  a.calistirici = [](const metin::Komut&) {
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = 0;
    return s;
  };
  // The daemon's ports, so the rendered files equal those on disk.
  auto bilgi = Ortak().Cagir(Istek("bilgi", 0));
  if (bilgi.yanit) {
    a.HTTPPort = int(bilgi.yanit->HTTPPort);
    a.HTTPSPort = int(bilgi.yanit->HTTPSPort);
  }
  std::string domain = "bench" + std::to_string(id) + ".example";
  auto ayar = ajan::varsayilanAyar("8.2");
  for (auto _ : state) ajan::configureSite(a, id, domain, ayar);
  Ortak().Cagir(Istek("site_sil", id));
}
BENCHMARK(BM_SiteAyarlaDegisiksizAjanIci)->Iterations(50)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
