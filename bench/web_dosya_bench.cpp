// Server time and size of the file manager's page for a folder of 5,000
// entries, with the stand-in agent of the site tests answering at once (its
// JSON decoding is part of the time, as in the real panel). Each iteration is
// one handler call; p50 and p95 in milliseconds and the page's size in bytes
// are reported as counters.
#include <benchmark/benchmark.h>

#include <chrono>

#include "web/dosya/dosya.h"
#include "web/site_ortam.h"
#include "yuzdelik.h"

namespace {

constexpr int kOge = 5000;

std::optional<ajanproto::Response> Klasor(const ajanproto::Request& q) {
  ajanproto::Response r;
  r.OK = true;
  if (q.Komut != "dosya_liste") return r;
  static const char* const uzantilar[] = {".php", ".js", ".css", ".png", ".txt", ".zip", ".json", ""};
  for (int i = 0; i < kOge; ++i) {
    ajanproto::Dosya d;
    d.Klasor = i % 10 == 0;
    d.Ad = (d.Klasor ? "klasor-" : "dosya-") + std::to_string(i) + (d.Klasor ? "" : uzantilar[i % 8]);
    d.Boyut = d.Klasor ? 4096 : 1000 + i * 37;
    d.Degisme = 1797490000 - i * 60;
    d.Mod = d.Klasor ? "750" : "640";
    d.Sahip = i % 50 != 7;
    d.Link = i % 97 == 3;
    r.Dosyalar.push_back(std::move(d));
  }
  return r;
}

void BM_BuyukKlasor(benchmark::State& st) {
  web::SiteOrtam o(Klasor);
  int64_t id = o.Site("buyuk.test");
  auto site = *web::siteByNumber(*o.srv, id, 1);
  std::vector<double> ms;
  size_t boy = 0;
  for (auto _ : st) {
    web::Yanit w;
    auto r = web::SiteOrtam::Get(std::to_string(id), "yol=public");
    auto bas = std::chrono::steady_clock::now();
    web::dosya::filesPage(*o.srv, w, r, o.se, o.u, site);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bas).count());
    if (w.DurumKodu() != 200) st.SkipWithError("durum 200 değil");
    boy = w.govde.size();
    benchmark::DoNotOptimize(w.govde.data());
  }
  Yuzdelikler(st, ms);
  st.counters["sayfa_bayt"] = double(boy);
}
BENCHMARK(BM_BuyukKlasor)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
