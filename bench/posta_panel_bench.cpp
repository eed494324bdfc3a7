// The panel's mail side: building the whole mail state (and its JSON) from
// 1000 mailboxes and forwards; the mailbox list page of an account with 1000
// boxes while a stand-in agent answers posta_durum at once; and the mail DNS
// page of 50 domains checked through the program's own resolver against a
// local dnsmasq. Server time per view as p50/p95.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ajanproto/kayitlar.h"
#include "db/db.h"
#include "web/dns/dns.h"
#include "web/posta/dnsmasq.h"
#include "web/posta/kutular.h"
#include "web/posta/posta_dns.h"
#include "web/site_ortam.h"
#include "yuzdelik.h"

namespace {

using namespace web;

// Runs f once and returns the elapsed wall time in milliseconds; the steady clock keeps system
// clock changes out of the sample.
template <class F>
double Olc(F&& f) {
  auto bas = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - bas).count();
}

// 100 domains of two accounts; 600 mailboxes (every fifth with an auto-reply)
// and 400 forwards of three targets, half with keep-copy.
void Doldur(SiteOrtam& o) {
  // One transaction holds all 1100 mailbox, forward and site inserts, so the setup commits once
  // rather than per row.
  o.db->Tx([&](db::DB& x) {
    for (int d = 0; d < 100; ++d) {
      int64_t site = x.Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (?, ?, 'aktif', '8.2')",
                            d % 2 + 1, "alan" + std::to_string(d) + ".test")
                         .son_id;
      // Only k == 0 has its auto-reply on, which makes one per domain and 100 among the 600
      // mailboxes.
      for (int k = 0; k < 6; ++k)
        x.Exec("INSERT INTO mailboxes (site_id, local_part, vacation_on, vacation_subject, vacation_body) VALUES "
               "(?, ?, ?, 'Yokum', 'Sonra yazarim.')",
               site, "kutu" + std::to_string(k), k == 0 ? 1 : 0);
      // f == 0 reuses the name kutu1, so that address is both a mailbox and a forward in every
      // domain; the others are yon1 to yon3. Copies are kept for f 0 and 2.
      for (int f = 0; f < 4; ++f)
        x.Exec("INSERT INTO mail_forwards (site_id, local_part, targets, keep_copy) VALUES (?, ?, ?, ?)", site,
               f == 0 ? std::string("kutu1") : "yon" + std::to_string(f), "a@uzak.test,b@uzak.test,c@uzak.test",
               f % 2 == 0 ? 1 : 0);
    }
  });
}

void BM_MailConfig(benchmark::State& state) {
  SiteOrtam o;
  Doldur(o);
  std::vector<double> s;
  for (auto _ : state) {
    // The conversion to JSON and the dump sit inside the timed lambda, so a sample covers the
    // whole path from stored rows to text.
    s.push_back(Olc([&] {
      auto p = mailConfig(*o.srv);
      ajanproto::json j = p;
      benchmark::DoNotOptimize(j.dump());
    }));
  }
  Yuzdelikler(state, s);
}
BENCHMARK(BM_MailConfig)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ListeSayfasi(benchmark::State& state) {
  ajanproto::PostaDurum d;
  d.Kurulu = true;
  for (int i = 0; i < 1000; ++i) d.Kullanim["kutu" + std::to_string(i % 10) + "@liste" + std::to_string(i / 10) + ".test"] = 1000 * i;
  // The lambda holds its own copy of d; commands other than posta_durum get a bare OK.
  SiteOrtam o([d](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "posta_durum") r.PostaDurum = d;
    return r;
  });
  // All 100 sites go to account 1, ten boxes each, so a single account's list holds the full 1000.
  o.db->Tx([&](db::DB& x) {
    for (int s = 0; s < 100; ++s) {
      int64_t site = x.Exec("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, ?, 'aktif', '8.2')",
                            "liste" + std::to_string(s) + ".test")
                         .son_id;
      for (int k = 0; k < 10; ++k)
        x.Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, ?)", site, "kutu" + std::to_string(k));
    }
  });
  std::vector<double> s;
  for (auto _ : state) {
    // Response and request are made anew for each view and outside Olc, so the percentiles leave
    // their construction out.
    Yanit w;
    auto r = SiteOrtam::Get();
    s.push_back(Olc([&] { mailPage(*o.srv, w, r, o.se, o.u); }));
    if (w.DurumKodu() != 200) state.SkipWithError("sayfa 200 değil");
    benchmark::DoNotOptimize(w.govde);
  }
  Yuzdelikler(state, s);
}
BENCHMARK(BM_ListeSayfasi)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_DNSSayfasi(benchmark::State& state) {
  std::vector<std::string> kayitlar;
  ajanproto::PostaDurum d;
  d.Kurulu = true;
  // 18 characters of prefix and 392 of key make 410, more than the 255 bytes one TXT string can
  // carry.
  const std::string dkim = "v=DKIM1; k=rsa; p=" + std::string(392, 'A');
  for (int i = 0; i < 50; ++i) {
    std::string a = "dns" + std::to_string(i) + ".test";
    // The agent's answer and the DNS record below come from the same string, so the page's
    // comparison can succeed.
    d.DKIM[a] = dkim;
    kayitlar.push_back("--mx-host=" + a + ",mail.sunucu.test,10");
    kayitlar.push_back("--txt-record=" + a + ",v=spf1 mx ~all");
    // The comma splits the value into two TXT strings of 200 and 210 bytes, which the resolver
    // side has to join again.
    kayitlar.push_back("--txt-record=posta._domainkey." + a + "," + dkim.substr(0, 200) + "," + dkim.substr(200));
    kayitlar.push_back("--txt-record=_dmarc." + a + ",v=DMARC1; p=none");
  }
  // Declared before o, so dnsmasq outlives the server object that queries it.
  PostaDNSSunucusu sunucu(kayitlar);
  if (!sunucu.Calisiyor()) {
    state.SkipWithError("dnsmasq başlatılamadı");
    return;
  }
  SiteOrtam o([d](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "posta_durum") r.PostaDurum = d;
    return r;
  });
  // Must equal the MX target given to dnsmasq above, otherwise the MX check would fail for all 50
  // domains.
  o.srv->Posta.Sunucu = "mail.sunucu.test";
  o.srv->DNS = std::make_shared<Cozucu>("127.0.0.1", sunucu.Port());
  for (int i = 0; i < 50; ++i) {
    int64_t site = o.Site("dns" + std::to_string(i) + ".test");
    o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info')", site);
  }
  std::vector<double> s;
  for (auto _ : state) {
    Yanit w;
    auto r = SiteOrtam::Get();
    s.push_back(Olc([&] { mailDNSPage(*o.srv, w, r, o.se, o.u); }));
    // A page that reports missing records marks the run as failed, so a broken lookup doesn't pass
    // as a timing.
    if (w.govde.find("eksik kayıt var") != std::string::npos) state.SkipWithError("kayıt eksik görüldü");
    benchmark::DoNotOptimize(w.govde);
  }
  Yuzdelikler(state, s);
}
BENCHMARK(BM_DNSSayfasi)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
