// The site page with a 12-name DNS card against the local Cloudflare
// stand-in (API calls per view, server time p50/p95), and one automatic
// certificate pass over 500 sites of which none is due.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "cloudflare/sahte_cf.h"
#include "db/db.h"
#include "web/dns/dns.h"
#include "web/site_ortam.h"
#include "yuzdelik.h"

namespace {

using namespace web;
using json = nlohmann::ordered_json;
const std::string kToken = "olcum-anahtari-0123456789abcdef";
// Record content, the server's own address and the fake lookup's answer all share this value, so
// the names point at this server.
const std::string kIP = "192.0.2.10";

void SiteSayfasi(benchmark::State& state) {
  SiteOrtam o;
  json kayitlar = json::array();
  int64_t id = o.Site("example.test");
  std::vector<std::string> adlar = {"example.test", "www.example.test"};
  // Ten subdomains join the two site names to make 12. The table gets the bare label (alt0), the
  // record list the full name (alt0.example.test).
  for (int i = 0; i < 10; ++i) {
    std::string e = "alt" + std::to_string(i);
    o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, ?)", id, e);
    adlar.push_back(e + ".example.test");
  }
  int n = 0;
  for (auto& a : adlar)
    kayitlar.push_back({{"id", "r" + std::to_string(n++)}, {"type", "A"}, {"name", a}, {"content", kIP},
                        {"ttl", 1}, {"proxied", false}});
  SahteCF cf({{"tokens", {{kToken, json::object()}}},
              {"zones", json::array({{{"id", "z1"}, {"name", "example.test"}, {"status", "active"}}})},
              {"records", {{"z1", kayitlar}}}});
  o.srv->CFBaseURL = cf.Taban();
  o.srv->SunucuIP = kIP;
  o.db->SetSetting("cloudflare_token", kToken);
  auto site = *siteByNumber(*o.srv, id, 1);
  std::vector<double> sureler;
  // Empties the call log after the setup, so that the count below covers the measured views alone.
  cf.GunlukSil();
  for (auto _ : state) {
    Yanit w;
    auto r = SiteOrtam::Get(std::to_string(id));
    // The clock starts once the request is built, so the percentiles cover siteDetail alone; the
    // framework's own time covers the whole loop body.
    auto bas = std::chrono::steady_clock::now();
    siteDetail(*o.srv, w, r, o.se, o.u, site);
    sureler.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bas).count());
    benchmark::DoNotOptimize(w.govde);
  }
  // Logged calls divided by timed views: 120 calls over the 60 views would give 2.
  state.counters["api_cagrisi_gorunum_basina"] = double(cf.Gunluk().size()) / double(sureler.size());
  Yuzdelikler(state, sureler);
}
BENCHMARK(SiteSayfasi)->Iterations(60)->Unit(benchmark::kMillisecond);

// A resolver without a network: each host lookup succeeds with kIP, while MX and TXT lookups
// return an error text. An empty optional means success.
class HerAdBurada : public dnsLookup {
 public:
  std::optional<std::string> LookupMX(const metin::Baglam&, const std::string&, std::vector<mxCevap>&) override {
    return std::string("yok");
  }
  std::optional<std::string> LookupTXT(const metin::Baglam&, const std::string&, std::vector<std::string>&) override {
    return std::string("yok");
  }
  bool AdresSorar() const override { return true; }
  std::optional<std::string> LookupHost(const metin::Baglam&, const std::string&, std::vector<std::string>& o) override {
    o = {kIP};
    return std::nullopt;
  }
};

void SertifikaGecisi(benchmark::State& state) {
  std::map<std::string, ajanproto::SSLBilgi> sertifikalar;
  for (int i = 0; i < 500; ++i) {
    std::string d = "site" + std::to_string(i) + ".test";
    ajanproto::SSLBilgi b;
    b.Adlar = std::vector<std::string>{d, "www." + d};
    // Read as Unix seconds this falls in March 2030; the pass has nothing due only while the run's
    // date is well before that.
    b.Bitis = 1'900'000'000;
    sertifikalar[d] = b;
  }
  // The handler holds sertifikalar by reference, so the map is declared before o and outlives it.
  // Every command is answered OK, but only ssl_durum carries the map, copied anew each time within
  // the measured pass.
  SiteOrtam o([&](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "ssl_durum") r.SSL = sertifikalar;
    return r;
  });
  // One transaction for all 500 rows. The domains follow the same pattern as the map's keys, so
  // each site finds its certificate.
  o.db->Tx([&](db::DB& d) {
    for (int i = 0; i < 500; ++i)
      d.Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2')",
             "site" + std::to_string(i) + ".test");
  });
  o.srv->DNS = std::make_shared<HerAdBurada>();
  o.srv->SunucuIP = kIP;
  autoSSL t(*o.srv);
  for (auto _ : state) t.Run(metin::Baglam());
  int64_t istenen = 0;
  // Adds 1 for each ssl_al the agent was sent, summed over all passes and not divided by them;
  // with no certificate due, 0 is expected.
  for (auto& k : o.ajan.Komutlar()) istenen += k == "ssl_al";
  state.counters["ssl_al"] = double(istenen);
}
BENCHMARK(SertifikaGecisi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
