// The automatic certificate task: every few minutes, and shortly after DNS
// changes made through the panel, it asks the agent for certificates of the
// names that public DNS already sends here and that no certificate holds.
#include <fmt/format.h>

#include <ctime>

#include "ajanproto/kurallar.h"
#include "ajanproto/sonuc.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/posta/posta_dns.h"

namespace web {

namespace {

constexpr int64_t kTekrarAraligi = 3600;  // an unchanged name set is tried once an hour
// Limits each single lookup within the pass, so one slow name cannot hold up the rest for long.
constexpr auto kSorguSuresi = std::chrono::seconds(5);

}  // namespace

// The clock can be replaced through Simdi; both the clock and kTekrarAraligi count in seconds.
int64_t autoSSL::simdi() const { return Simdi ? Simdi() : int64_t(std::time(nullptr)); }

// Starts the thread once; further calls do nothing, and Durdur does not clear basladi_. The flags
// and the cancellable context are set under kmu_ before the thread exists, because Dongu reads
// them from its first step.
void autoSSL::Baslat(std::chrono::milliseconds donem, std::chrono::milliseconds ara) {
  std::lock_guard l(kmu_);
  if (basladi_) return;
  basladi_ = true;
  bitti_ = false;
  dur_ = false;
  baglam_ = metin::Baglam().Iptalli();
  is_ = std::thread([this, donem, ara] { Dongu(donem, ara); });
}

// Asks the loop to end, cancels a running pass and waits up to sinir. False means the thread is
// still running and not joined: the object must then stay alive, and the call can be repeated.
bool autoSSL::Durdur(std::chrono::milliseconds sinir) {
  std::unique_lock l(kmu_);
  if (!basladi_) return true;
  dur_ = true;
  baglam_.Iptal();
  kcv_.notify_all();
  bool bitti = kcv_.wait_for(l, sinir, [this] { return bitti_; });
  if (!bitti) return false;
  l.unlock();
  if (is_.joinable()) is_.join();
  return true;
}

// Only raises a flag for the loop. Further kicks before the loop picks the flag up change nothing,
// so ten changes in a row cost no more than one.
void autoSSL::kick() {
  std::lock_guard l(kmu_);
  if (!basladi_ || dur_ || uyandir_) return;
  uyandir_ = true;
  kcv_.notify_all();
}

// Holds kmu_ throughout except while waiting and during Run. A pass is started by a kick or by a
// due tick, and dur_ is looked at before either.
void autoSSL::Dongu(std::chrono::milliseconds donem, std::chrono::milliseconds ara) {
  using Saat = std::chrono::steady_clock;
  auto sonraki = Saat::now() + donem;
  bool tik = false;  // one tick kept while a pass ran past it
  std::unique_lock l(kmu_);
  for (;;) {
    if (!tik && !uyandir_ && !dur_) kcv_.wait_until(l, sonraki, [this] { return dur_ || uyandir_; });
    if (dur_) break;
    bool calis = false;
    if (uyandir_) {
      // Cleared before the pause, so a kick that arrives during the pause or the pass sets it
      // again and gets a pass of its own afterwards.
      uyandir_ = false;
      // A short pause lets a burst of DNS changes settle into one pass.
      if (kcv_.wait_for(l, ara, [this] { return dur_; })) break;
      calis = true;
    } else if (tik || Saat::now() >= sonraki) {
      tik = false;
      calis = true;
      sonraki += donem;
    }
    if (!calis) continue;
    // The context is copied while the lock is held; Run then works without the lock, so kick and
    // Durdur need not wait for a long pass.
    metin::Baglam b = baglam_;
    l.unlock();
    // An exception leaving the thread function would end the whole process, so it is logged here
    // and the loop goes on.
    try {
      Run(b);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("otomatik SSL: ") + e.what());
    }
    l.lock();
    // Missed ticks shrink to one. With a period of 10 minutes and the next tick due at minute 10,
    // a pass ending at minute 25 keeps one tick and moves sonraki to 30.
    auto simdi = Saat::now();
    if (simdi >= sonraki) {
      tik = true;
      while (sonraki <= simdi) sonraki += donem;
    }
  }
  bitti_ = true;
  kcv_.notify_all();
}

// Answers whether a request may be sent now, and records the attempt when it says yes, so a failed
// request also waits out the interval. An unchanged set tried at second 1000 is refused at 4599
// and allowed at 4600; a changed set is allowed at once. Mail entries live under their own text
// key, apart from the site numbers.
bool autoSSL::Due(int64_t site, const std::string& anahtar, const std::string& adlar) {
  std::lock_guard l(mu_);
  sslDeneme& d = anahtar.empty() ? son_[site] : posta_[anahtar];
  int64_t t = simdi();
  if (d.zaman != 0 && d.adlar == adlar && t - d.zaman < kTekrarAraligi) return false;
  d.zaman = t;
  d.adlar = adlar;
  return true;
}

// One matching address is enough, even if the name has others. A failed lookup counts as not
// pointing here, which leaves the name out of this pass.
bool autoSSL::burada(const metin::Baglam& b, dnsLookup& d, const std::string& ad) {
  std::vector<std::string> adresler;
  if (d.LookupHost(b.Sinirla(kSorguSuresi), ad, adresler)) return false;
  for (auto& a : adresler)
    if (a == s_.SunucuIP) return true;
  return false;
}

void autoSSL::Run(const metin::Baglam& b) {
  if (s_.SunucuIP.empty()) return;
  dnsLookup& d = s_.DNS ? *s_.DNS : static_cast<dnsLookup&>(disCozucu());
  if (!d.AdresSorar()) return;

  std::vector<std::pair<int64_t, std::string>> siteler;
  try {
    for (auto& r : s_.DB.Query("SELECT id, domain, status FROM sites WHERE status = 'aktif'"))
      siteler.emplace_back(r.Int(0), r.Metin(1));
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("otomatik SSL: siteler okunamadı: ") + e.what());
    return;
  }

  std::map<std::string, ajanproto::SSLBilgi> sertifikalar;
  {
    ajanproto::Request q;
    q.Komut = "ssl_durum";
    auto c = s_.Ajan.Call(q);
    // If the agent cannot answer, the map stays empty, sertifika returns null for every name, and
    // the pass goes on.
    if (!c.hata && c.yanit) sertifikalar = c.yanit->SSL;
  }
  auto sertifika = [&](const std::string& ad) -> const ajanproto::SSLBilgi* {
    auto it = sertifikalar.find(ad);
    return it == sertifikalar.end() ? nullptr : &it->second;
  };
  // Whether a name that points here is not on the certificate yet.
  auto eksikAd = [&](const std::string& sertifika_adi, const std::vector<std::string>& adlar) {
    // With no names the loop does not run and the answer is false, so a domain with nothing
    // pointing here leads to no request.
    const auto* cert = sertifika(sertifika_adi);
    for (auto& ad : adlar)
      if (!ajanproto::Kapsar(cert, ad)) return true;
    return false;
  };
  // Sends one request; its outcome goes to the log and the audit trail under `ad`.
  auto iste = [&](const ajanproto::Request& q, const std::string& etiket, const std::string& ad) {
    auto c = s_.Ajan.Call(q);
    if (c.hata) {
      metin::Gunluk(fmt::format("{} {}: {}", etiket, q.Domain, *c.hata));
      s_.DB.Audit(0, "ssl_otomatik_hata", ad + ": " + *c.hata, "");
    } else {
      s_.DB.Audit(0, "ssl_otomatik", ad + ": " + (c.yanit ? c.yanit->Mesaj : ""), "");
    }
  };

  std::vector<std::string> posta;
  // A failed read of the mail domains skips only this block; the sites below are still handled.
  if (!allMailDomains(s_, posta)) {
    for (auto& domain : posta) {
      if (b.Bitti()) return;
      std::vector<std::string> tutulan;
      for (auto& ad : postaAdlari(domain))
        if (burada(b, d, ad)) tutulan.push_back(ad);
      std::string mail = "mail." + domain;
      // The mail certificate is looked up under this name, so the domain is left alone until it
      // points here, even if its other mail names already do.
      if (std::find(tutulan.begin(), tutulan.end(), mail) == tutulan.end()) continue;
      if (!eksikAd(mail, tutulan)) continue;
      // Due comes after the coverage test because it records an attempt; asked earlier, it would
      // use up the hour for a set that needed nothing.
      if (!Due(0, "posta:" + domain, metin::Birlestir(tutulan, ","))) continue;
      ajanproto::Request q;
      q.Komut = "posta_ssl";
      q.Domain = domain;
      iste(q, "otomatik posta SSL", mail);
    }
  }

  for (auto& [id, domain] : siteler) {
    if (b.Bitti()) return;
    std::vector<std::string> tutulan;
    for (auto& ad : ajanproto::SiteAdlari(domain, subdomainNames(s_, id)))
      if (burada(b, d, ad)) tutulan.push_back(ad);
    if (!eksikAd(domain, tutulan)) continue;
    if (!Due(id, "", metin::Birlestir(tutulan, ","))) continue;
    auto ayar = siteAyar(s_, id);
    if (!ayar.hata.empty()) continue;
    ajanproto::Request q;
    q.Komut = "ssl_al";
    q.SiteID = id;
    q.Domain = domain;
    q.Ayar = ayar.ayar;
    iste(q, "otomatik SSL", domain);
  }
}

void StartAutoSSL(Server& s, std::chrono::milliseconds donem) {
  // An object already set is kept along with its record of attempts, and Baslat ignores a repeated
  // start.
  if (!s.OtoSSL) s.OtoSSL = std::make_shared<autoSSL>(s);
  s.OtoSSL->Baslat(donem);
}

}  // namespace web
