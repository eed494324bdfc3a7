// The daily health task: a catch-up run two minutes after start for the
// sites whose latest report is missing or older than 20 hours, then a run
// over every live site at 04:30 local time each day.
#include <ctime>
#include <thread>

#include "metin/gunluk.h"
#include "web/durma.h"
#include "web/saglik/saglik.h"

namespace web {

int64_t sonrakiCalisma(int64_t simdi) {
  std::time_t t = std::time_t(simdi);
  std::tm g{};
  ::localtime_r(&t, &g);
  g.tm_hour = 4;
  g.tm_min = 30;
  g.tm_sec = 0;
  g.tm_isdst = -1;
  std::tm bugun = g;
  int64_t sonraki = int64_t(::mktime(&bugun));
  if (sonraki > simdi) return sonraki;
  // One calendar day later at the same wall-clock time, whatever the DST
  // change between them makes of 24 hours.
  g.tm_mday += 1;
  g.tm_isdst = -1;
  return int64_t(::mktime(&g));
}

std::vector<siteRow> telafiSiteleri(const std::vector<siteRow>& siteler, const std::map<int64_t, saglikKarne>& sonlar,
                                    int64_t simdi) {
  std::vector<siteRow> out;
  for (auto& x : siteler) {
    auto it = sonlar.find(x.ID);
    if (it == sonlar.end() || it->second.Zaman < simdi - 72000) out.push_back(x);
  }
  return out;
}

void saglikGorevi::Dongu(Server& s, Durma& dur) {
  if (!dur.Bekle(Gecikme)) return;
  auto sonlar = saglikSonlar(s);
  auto telafi = telafiSiteleri(tumSiteler(s), sonlar, Simdi());
  if (!telafi.empty()) (void)Calistir(telafi);  // its error is not reported
  for (;;) {
    if (dur.Durdu()) return;
    int64_t zaman = sonrakiCalisma(Simdi());
    if (!Bekle(dur, zaman)) return;
    if (auto h = Calistir(tumSiteler(s))) metin::Gunluk("sağlık karnesi: " + *h);
  }
}

std::future<void> StartSaglik(Server& s, Durma& dur) {
  auto g = std::make_shared<saglikGorevi>();
  g->Simdi = [] { return int64_t(::time(nullptr)); };
  // Waits in short steps against the wall clock, so a clock change or a
  // suspended machine still wakes it at the right time.
  g->Bekle = [](Durma& d, int64_t hedef) {
    for (;;) {
      int64_t kalan = hedef - int64_t(::time(nullptr));
      if (kalan <= 0) return !d.Durdu();
      if (!d.Bekle(std::chrono::seconds(std::min<int64_t>(kalan, 60)))) return false;
    }
  };
  // The task's runs have no deadline; they end with the panel's stop.
  auto baglam = std::make_shared<metin::Baglam>(metin::Baglam().Iptalli());
  g->Calistir = [&s, baglam](const std::vector<siteRow>& l) { return saglikCalistir(s, *baglam, l); };
  std::promise<void> bitti;
  auto f = bitti.get_future();
  std::thread([g, &s, &dur, baglam, bitti = std::move(bitti)]() mutable {
    // A stop cancels the run in progress: its probes and lookups end at once.
    std::thread izle([&dur, baglam] {
      while (dur.Bekle(std::chrono::hours(24))) {
      }
      baglam->Iptal();
    });
    g->Dongu(s, dur);
    izle.join();
    bitti.set_value();
  }).detach();
  return f;
}

}  // namespace web
