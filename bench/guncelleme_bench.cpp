// The update's package download: 300 MiB from the local release-server
// stand-in, digested while written, by the job's own function in a fresh
// process of its own, so its peak resident memory is the download's alone;
// beside it the same file fetched by curl into /dev/null (what the server and
// loopback give). Then `guncelleme_durum` through the real agent's socket with
// a finished job on record. Inside the sandbox (scripts/kum/kum.sh --
// <build>/bench/guncelleme_bench); elsewhere only the download runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ajan/guncelleme/guncelleme.h"
#include "ajan/guncelleme/yayin_sunucusu.h"
#include "ajan/kum/ajan_sureci.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "metin/surec.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kBoyut = 300LL << 20;

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

std::string Kabuk(const std::string& betik) {
  metin::Komut k{{"bash", "-c", betik}};
  k.ciktiyi_ayir = true;
  auto s = metin::Calistir(k);
  if (!s.Basarili()) throw std::runtime_error(betik + ": " + s.hata_cikti);
  return s.cikti;
}

// The published package: 300 MiB that do not compress, and its digest.
struct Paket {
  guncellemetest::YayinSunucusu sunucu;
  std::string sha256;
  Paket() {
    std::string yol = sunucu.klasor() + "/paket.tar.gz";
    Kabuk("head -c 1048576 /dev/urandom >" + yol + ".1 && for i in $(seq 300); do cat " + yol + ".1; done >" + yol +
          " && rm " + yol + ".1");
    sha256 = Kabuk("sha256sum " + yol + " | cut -c1-64");
    sha256.pop_back();
  }
};

Paket& OrtakPaket() {
  static Paket p;
  return p;
}

struct Olcum {
  double saniye = 0;
  long en_cok_kib = 0;
  bool basarili = false;
};

// One program run to its end: wall time and peak resident memory (wait4).
Olcum Calistir(std::vector<std::string> argv) {
  std::vector<char*> v;
  for (auto& s : argv) v.push_back(s.data());
  v.push_back(nullptr);
  auto bas = std::chrono::steady_clock::now();
  pid_t p = ::fork();
  if (p == 0) {
    ::execv(v[0], v.data());
    ::_exit(127);
  }
  int st = 0;
  rusage ru{};
  ::wait4(p, &st, 0, &ru);
  Olcum o;
  o.saniye = std::chrono::duration<double>(std::chrono::steady_clock::now() - bas).count();
  o.en_cok_kib = ru.ru_maxrss;
  o.basarili = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  return o;
}

void Raporla(benchmark::State& st, const Olcum& o, long kib) {
  st.counters["MB/s"] = benchmark::Counter(static_cast<double>(kBoyut) / 1e6 / o.saniye);
  st.counters["en_cok_RSS_MiB"] = static_cast<double>(kib) / 1024.0;
}

void BM_PaketIndir300MiB(benchmark::State& st) {
  auto& p = OrtakPaket();
  std::string hedef = p.sunucu.klasor() + "/../indirilen.tar.gz";
  Olcum o;
  long en_cok = 0;
  double toplam = 0;
  for (auto _ : st) {
    o = Calistir({"/proc/self/exe", "--indir", p.sunucu.adres() + "/paket.tar.gz", hedef, p.sha256});
    if (!o.basarili) {
      st.SkipWithError("indirme başarısız");
      break;
    }
    st.SetIterationTime(o.saniye);
    toplam += o.saniye;
    en_cok = std::max(en_cok, o.en_cok_kib);
    fs::remove(hedef);
  }
  o.saniye = toplam / static_cast<double>(std::max<int64_t>(1, st.iterations()));
  Raporla(st, o, en_cok);
}
BENCHMARK(BM_PaketIndir300MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CurlDevNull300MiB(benchmark::State& st) {
  auto& p = OrtakPaket();
  Olcum o;
  long en_cok = 0;
  double toplam = 0;
  for (auto _ : st) {
    o = Calistir({"/usr/bin/curl", "-sf", "-o", "/dev/null", p.sunucu.adres() + "/paket.tar.gz"});
    if (!o.basarili) {
      st.SkipWithError("curl başarısız");
      break;
    }
    st.SetIterationTime(o.saniye);
    toplam += o.saniye;
    en_cok = std::max(en_cok, o.en_cok_kib);
  }
  o.saniye = toplam / static_cast<double>(std::max<int64_t>(1, st.iterations()));
  Raporla(st, o, en_cok);
}
BENCHMARK(BM_CurlDevNull300MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The answer the update page asks for on every view without a fresh check.
void BM_GuncellemeDurum(benchmark::State& st) {
  if (!KumIcinde()) {
    st.SkipWithError("yalnız kum.sh içinde");
    return;
  }
  fs::create_directories(ajan::guncelleme::kIsKlasoru);
  ajanproto::GuncellemeIs is;
  is.Baslangic = 1797490000;
  is.Bitis = 1797490100;
  is.Onceki = "1.0.2";
  is.Hedef = "1.0.3";
  is.Asama = "Tamamlandı";
  is.OK = true;
  ajan::writeJSON(ajan::guncelleme::kSonucJSON, is);
  static kumtest::AjanSureci ajan("/run/norvik-ajan/guncelleme-bench.sock");
  for (auto _ : st) {
    auto c = ajan.Cagir("guncelleme_durum");
    if (!c.yanit || !c.yanit->Guncelleme || !c.yanit->Guncelleme->Is) {
      st.SkipWithError("guncelleme_durum cevap vermedi");
      break;
    }
  }
  fs::remove_all(ajan::guncelleme::kIsKlasoru);
}
BENCHMARK(BM_GuncellemeDurum)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

// The same socket's round trip for `bilgi`, the agent's lightest command.
void BM_Bilgi(benchmark::State& st) {
  if (!KumIcinde()) {
    st.SkipWithError("yalnız kum.sh içinde");
    return;
  }
  static kumtest::AjanSureci ajan("/run/norvik-ajan/guncelleme-bench-bilgi.sock");
  for (auto _ : st) {
    auto c = ajan.Cagir("bilgi");
    if (!c.yanit || !c.yanit->OK) {
      st.SkipWithError("bilgi cevap vermedi");
      break;
    }
  }
}
BENCHMARK(BM_Bilgi)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

// The service manager's state query alone, as the agent makes it on each
// status answer (in the sandbox: its stand-in).
void BM_BirimDurumu(benchmark::State& st) {
  if (!KumIcinde()) {
    st.SkipWithError("yalnız kum.sh içinde");
    return;
  }
  for (auto _ : st) {
    metin::Komut k{{"systemctl", "show", "-p", "ActiveState", "--value", ajan::guncelleme::kBirim}};
    k.ciktiyi_ayir = true;
    benchmark::DoNotOptimize(metin::Calistir(k));
  }
}
BENCHMARK(BM_BirimDurumu)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // The measured child: one download by the job's own function.
  if (argc == 5 && std::strcmp(argv[1], "--indir") == 0) {
    surum::Yayin y;
    y.Boyut = kBoyut;
    y.SHA256 = argv[4];
    try {
      ajan::guncelleme::paketIndir(std::chrono::steady_clock::now() + std::chrono::minutes(5), argv[2], argv[3], y);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
