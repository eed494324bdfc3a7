// The DNS template planner over a zone of 100 records at 20 names, and the
// live probe of a zone import (15 labels plus 5 site names) against a local
// dnsmasq on a loopback port, every name answering.
#include <benchmark/benchmark.h>

#include "web/dns/dns.h"
#include "web/dns/kalip.h"
#include "web/dnsmasq.h"

namespace {

using namespace web;
const std::string kIP = "192.0.2.10";

// Builds the zone and the arguments once, then times the planner alone on the same input.
void KalipPlanla(benchmark::State& state) {
  std::vector<std::string> etiketler = {"", "www", "mail", "smtp", "ftp", "webmail", "_dmarc", "x._domainkey"};
  // Stops on the list's size, not on i: eight labels are there already, so alt0 to alt11 fill it
  // up to 20.
  for (int i = 0; etiketler.size() < 20; ++i) etiketler.push_back("alt" + std::to_string(i));
  // The offset 8 skips the fixed labels above and must change along with them.
  std::vector<std::string> altlar(etiketler.begin() + 8, etiketler.end());
  const char* turler[] = {"A", "AAAA", "CNAME", "TXT", "MX", "CAA", "SRV", "NS", "A", "TXT"};
  std::vector<cloudflare::Record> kayitlar;
  for (int i = 0; i < 100; ++i) {
    cloudflare::Record r;
    r.ID = "r" + std::to_string(i);
    // Since 10 divides 20, a name keeps one type for all its five records: i = 3, 23, 43, 63 and
    // 83 are all TXT records at smtp.
    auto& e = etiketler[i % 20];
    r.Name = e.empty() ? "example.test" : e + ".example.test";
    r.Type = turler[i % 10];
    r.Content = r.Type == "TXT" ? "\"v=spf1 include:eski.test ~all\"" : "198.51.100." + std::to_string(i);
    kayitlar.push_back(std::move(r));
  }
  for (auto _ : state) {
    auto p = kalipPlanla(kayitlar, "example.test", altlar, kIP, "posta.sunucu.test", "v=DKIM1; k=rsa; p=ABC", true,
                         {"alt3.example.test"}, {"sftp.example.test"});
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(KalipPlanla)->Unit(benchmark::kMicrosecond);

void CanliYoklama(benchmark::State& state) {
  // With --local, dnsmasq answers names under test from its own data and forwards none of them
  // upstream.
  std::vector<std::string> kayitlar = {"--local=/test/", "--mx-host=example.test,mail.example.test,10"};
  std::vector<std::string> siteAdlari = {"example.test", "www.example.test"};
  // Takes the labels from the list in the web code, so the server's records follow it when it
  // changes. An empty label stands for the zone's own name.
  for (auto& l : yoklananAdlar) {
    std::string ad = l.empty() ? "example.test" : l + ".example.test";
    kayitlar.push_back("--host-record=" + ad + ",198.51.100.20");
    kayitlar.push_back("--txt-record=" + ad + ",deger-" + l);
  }
  for (int i = 0; i < 3; ++i) {
    std::string ad = "site" + std::to_string(i) + ".example.test";
    siteAdlari.push_back(ad);
    kayitlar.push_back("--host-record=" + ad + ",198.51.100.30");
  }
  siteAdlari.push_back("shop.example.test");
  siteAdlari.push_back("www.shop.example.test");
  // The records are handed over at construction, so the list must be complete by here.
  Dnsmasq d(kayitlar);
  if (!d.Calisiyor()) {
    state.SkipWithError("dnsmasq başlamadı");
    return;
  }
  Cozucu eski("127.0.0.1", d.Port());
  size_t n = 0;
  for (auto _ : state) {
    // The 60-second limit is created inside the loop, so each probe gets a full one instead of
    // sharing what earlier rounds left.
    auto l = mevcutKayitlar(metin::Baglam::Sureli(std::chrono::seconds(60)), eski, "example.test", siteAdlari);
    n = l.size();
  }
  // The record count of the last round, which shows that the probe really found something.
  state.counters["kayit"] = double(n);
}
// Wall time, because the probe depends on answers from another process, which this thread's CPU
// time would miss.
BENCHMARK(CanliYoklama)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
