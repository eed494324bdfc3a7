// A health run: the inputs gathered once, the checks of one site (four of
// them in its own task, three network checks side by side), the stored
// reports, and the run over a list of sites with four site slots.
#include <ctime>
#include <thread>

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/json.h"
#include "web/dns/dns.h"
#include "web/saglik/saglik.h"

namespace web {

// Measures a list of sites and keeps the outcome. saglikCalistir takes the run lock, has
// saglikOrtamHazirla collect the shared inputs, and lets its workers judge sites against that one
// read-only copy. In saglikDenetle the tasks write into a locked sonucKaydi, which is read back in
// table order for scoring. saglikKaydet stores the results as JSON text that saglikGecmis later
// turns back into results. Only a failed "bilgi" call ends the run early; other failed agent calls
// leave their field empty, so a check can tell unknown from none.
std::optional<saglikOrtam> saglikOrtamHazirla(Server& s, const metin::Baglam& b, std::string& hata) {
  ajanproto::Request q;
  q.Komut = "bilgi";
  auto c = s.Ajan.Call(q);
  if (c.hata || !c.yanit) {
    hata = c.hata.value_or("ajan yanıt vermedi");
    return std::nullopt;
  }
  saglikOrtam o;
  o.HTTPPort = c.yanit->HTTPPort;
  o.HTTPSPort = c.yanit->HTTPSPort;
  q.Komut = "ssl_durum";
  if (auto r = s.Ajan.Call(q); !r.hata && r.yanit) o.SSL = r.yanit->SSL;
  // Read once, so the sites of a run are judged against the same instant and their reports carry
  // the same time.
  o.Simdi = int64_t(::time(nullptr));
  o.Yedek = backupInfo(s);
  q.Komut = "disk";
  if (auto r = s.Ajan.Call(q); !r.hata && r.yanit) o.Disk = r.yanit->SiteDisk;
  q.Komut = "posta_durum";
  if (auto r = s.Ajan.Call(q); !r.hata && r.yanit && r.yanit->PostaDurum) o.DKIM = r.yanit->PostaDurum->DKIM;
  std::vector<std::string> posta;
  if (!allMailDomains(s, posta)) o.Posta.insert(posta.begin(), posta.end());
  o.WPSon = wpSonSurum(s, b);
  return o;
}

namespace {

// The results of one site's check, written by several tasks.
class sonucKaydi {
 public:
  void Yaz(saglikDenetim d) {
    std::lock_guard l(mu_);
    // std::move is only a cast here: operator[] has used d.Kod as the key before the assignment
    // empties d. A second result with the same code replaces the first.
    m_[d.Kod] = std::move(d);
  }
  // Gives one entry per row of saglikTurleri. A check that wrote nothing becomes a blank result,
  // whose empty code has no weight in notHesapla and so moves neither side of the score.
  std::vector<saglikDenetim> Sirali() {
    std::lock_guard l(mu_);
    std::vector<saglikDenetim> out;
    for (auto& t : saglikTurleri()) {
      auto it = m_.find(t.Kod);
      out.push_back(it == m_.end() ? saglikDenetim{} : it->second);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, saglikDenetim> m_;
};

// Runs the tasks side by side and waits for all of them; a task that cannot
// get a thread of its own runs in the caller's.
void HepsiBirden(std::vector<std::function<void()>> isler) {
  std::vector<std::thread> t;
  for (auto& f : isler) {
    // An exception leaving a thread's function would end the whole process, so it is swallowed
    // here; the lost check shows up as a blank result in Sirali.
    auto korumali = [f] {
      try {
        f();
      } catch (...) {
      }
    };
    try {
      t.emplace_back(korumali);
    } catch (...) {
      korumali();
    }
  }
  // The tasks hold references to the caller's locals, so this must not return while one of them
  // still runs.
  for (auto& x : t) x.join();
}

}  // namespace

saglikKarne saglikDenetle(Server& s, const metin::Baglam& b, const saglikOrtam& o, const siteRow& site) {
  saglikKarne k;
  k.SiteID = site.ID;
  k.Zaman = o.Simdi;
  sonucKaydi kayit;
  kayit.Yaz(phpDenetim(site.PHPVersion, o.Simdi));
  kayit.Yaz(sslDenetim(subdomainNames(s, site.ID), o, site));
  kayit.Yaz(yedekDenetim(site.Domain, o));
  int64_t bayt = 0;
  if (o.Disk)
    if (auto it = o.Disk->find(site.Domain); it != o.Disk->end()) bayt = it->second;
  kayit.Yaz(diskDenetim(bayt));
  HepsiBirden({
      [&] {
        auto a = siteAyar(s, site.ID);
        bool basliklar = a.hata.empty() && a.ayar.Basliklar;
        // Stays false without certificate data, without an entry for the domain, or when the
        // entry's certificate does not cover the domain itself.
        bool https = false;
        if (o.SSL)
          if (auto it = o.SSL->find(site.Domain); it != o.SSL->end()) https = it->second.Kapsar(site.Domain);
        // One probe yields both results, which is why the two checks share a task.
        auto [baslik, hiz] = anaSayfaDenetim(s, b, site.Domain, https, basliklar, o);
        kayit.Yaz(std::move(baslik));
        kayit.Yaz(std::move(hiz));
      },
      [&] { kayit.Yaz(postaDenetim(s, b, site.Domain, o)); },
      [&] { kayit.Yaz(wpDenetim(s, b, o, site.ID, site.Domain)); },
  });
  // Complete at this point, because HepsiBirden has joined its threads.
  k.Denetimler = kayit.Sirali();
  auto n = notHesapla(k.Denetimler);
  k.Puan = n.Puan;
  k.Not = n.Not;
  return k;
}

namespace {

metin::json SonucJSON(const std::vector<saglikDenetim>& l) {
  metin::json j = metin::json::array();
  for (auto& d : l) j.push_back({{"kod", d.Kod}, {"durum", d.Durum}, {"mesaj", d.Mesaj}});
  return j;
}

// Reads what SonucJSON wrote and never throws on malformed text: parsing runs with exceptions off,
// and a failed parse is not an array, so the list comes back empty.
std::vector<saglikDenetim> SonucOku(const std::string& metin_) {
  std::vector<saglikDenetim> l;
  auto j = metin::json::parse(metin_, nullptr, false);
  if (!j.is_array()) return l;
  for (auto& e : j) {
    // One element that is not an object discards the whole list, including the entries already
    // read.
    if (!e.is_object()) return {};
    saglikDenetim d;
    // A missing key or a value of another type leaves the field empty instead of throwing.
    auto al = [&](const char* k, std::string& v) {
      auto it = e.find(k);
      if (it != e.end() && it->is_string()) v = it->get<std::string>();
    };
    al("kod", d.Kod);
    al("durum", d.Durum);
    al("mesaj", d.Mesaj);
    l.push_back(std::move(d));
  }
  return l;
}

}  // namespace

void saglikKaydet(Server& s, int64_t site, int64_t zaman, int64_t puan, const std::string& notu,
                  const std::vector<saglikDenetim>& sonuclar) {
  s.DB.Exec("INSERT INTO site_health (site_id, checked_at, score, grade, details) VALUES (?, ?, ?, ?, ?)", site, zaman,
            puan, notu, metin::JSONYaz(SonucJSON(sonuclar)));
  // Runs after the insert, so the new report counts among the 90. Newest means highest id, not
  // latest checked_at: with 90 rows stored, the next insert pushes out the lowest id.
  s.DB.Exec(
      "DELETE FROM site_health WHERE site_id = ? AND id NOT IN\n"
      "(SELECT id FROM site_health WHERE site_id = ? ORDER BY id DESC LIMIT 90)",
      site, site);
}

std::vector<saglikKarne> saglikGecmis(Server& s, int64_t site, int64_t adet) {
  std::vector<saglikKarne> out;
  for (auto& r : s.DB.Query(
           "SELECT checked_at, score, grade, details FROM site_health WHERE site_id = ? ORDER BY id DESC LIMIT ?", site,
           adet)) {
    saglikKarne k;
    k.SiteID = site;
    k.Zaman = r.Int(0);
    // Score and grade are taken as stored, not computed again, so changing the weights leaves old
    // reports as they were.
    k.Puan = r.Int(1);
    k.Not = r.Metin(2);
    k.Denetimler = SonucOku(r.Metin(3));
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<siteRow> tumSiteler(Server& s) {
  std::vector<siteRow> out;
  try {
    for (auto& r : s.DB.Query(
             "SELECT id, domain, status, php_version FROM sites WHERE status IN ('aktif', 'askida') ORDER BY domain")) {
      // A row that cannot be read costs only that site, while a failure of the query itself gives
      // an empty list rather than a partial one.
      try {
        siteRow x;
        x.ID = r.Int(0);
        x.Domain = r.Metin(1);
        x.Status = r.Metin(2);
        x.PHPVersion = r.Metin(3);
        out.push_back(std::move(x));
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

std::optional<std::string> saglikCalistir(Server& s, const metin::Baglam& b, const std::vector<siteRow>& siteler) {
  // A second run is turned away at once instead of waiting. The lock is held until this function
  // returns, which is after the workers are joined.
  std::unique_lock kilit(s.saglikMu, std::try_to_lock);
  if (!kilit.owns_lock()) return std::string(kDenetimSuruyor);
  std::string hata;
  auto o = saglikOrtamHazirla(s, b, hata);
  if (!o) return hata;
  // Four slots, taken in list order: each worker takes the next site when
  // its previous one is stored and photographed.
  std::atomic<size_t> sira{0};
  auto isci = [&] {
    for (;;) {
      // The atomic step hands each index to exactly one worker. An index past the end means the
      // list is used up.
      size_t i = sira.fetch_add(1);
      if (i >= siteler.size()) return;
      const siteRow& site = siteler[i];
      try {
        auto k = saglikDenetle(s, b, *o, site);
        // Has its own handler so that a report that cannot be stored is logged and the screenshot
        // is still requested.
        try {
          saglikKaydet(s, site.ID, k.Zaman, k.Puan, k.Not, k.Denetimler);
        } catch (const std::exception& e) {
          metin::Gunluk("sağlık karnesi " + site.Domain + ": " + e.what());
        }
        ajanproto::Request q;
        q.Komut = "ekran_al";
        q.SiteID = site.ID;
        q.Domain = site.Domain;
        (void)s.Ajan.Call(q);
      } catch (const std::exception& e) {
        metin::Gunluk("sağlık karnesi " + site.Domain + ": " + e.what());
      }
    }
  };
  std::vector<std::function<void()>> isciler;
  // Two sites get two workers, ten get four, and an empty list gets none.
  for (size_t i = 0; i < std::min<size_t>(kSaglikYuvasi, siteler.size()); ++i) isciler.push_back(isci);
  std::vector<std::thread> t;
  for (auto& f : isciler) {
    // A thread that cannot start needs no replacement: the others draw from the same counter and
    // finish the list. Only when none started does the caller work through it alone.
    try {
      t.emplace_back(f);
    } catch (...) {
    }
  }
  if (t.empty() && !siteler.empty()) isci();
  for (auto& x : t) x.join();
  // Also returned when single sites failed; those are only logged.
  return std::nullopt;
}

}  // namespace web
