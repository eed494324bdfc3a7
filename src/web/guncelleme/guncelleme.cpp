/*
 * Shows the state of the panel's own updates and starts one, with the agent doing the work. Both
 * the page and a refused start end in renderGuncelleme, which asks the agent, merges the reply
 * with the result cached in s.guncelleme and fills the template. The cache is shared by all
 * requests and guarded by its mutex, which is not recursive, so renderGuncelleme must be called
 * without holding it. A successful start clears the cache time and redirects to the page, which
 * then makes a fresh check.
 */
#include "web/guncelleme/guncelleme.h"

#include <ctime>
#include <regex>

#include "db/db.h"
#include "surum/surum.h"
#include "surum/yayin.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

// In seconds. A result exactly 3600 seconds old is still used; at 3601 the next view checks again.
constexpr int64_t kDenetimAraligi = 3600;

int64_t Simdi() { return static_cast<int64_t>(::time(nullptr)); }

Veri YayinVerisi(const ajanproto::Yayin& y) {
  Veri v{Veri::type::object};
  v.set("Surum", y.Surum);
  v.set("Boyut", boyut(y.Boyut));
  Liste notlar;
  for (auto& n : y.Notlar) notlar.push_back(Veri(n));
  v.set("Notlar", notlar);
  v.set("NotVar", !y.Notlar.empty());
  // An empty text counts as true in a template section: a release without a
  // date would draw its separator with nothing after it.
  if (auto t = yayinTarihi(y.Tarih); !t.empty()) v.set("Tarih", t);
  return v;
}

}  // namespace

// Only the shape is tested, not the calendar: "2026-13-40" becomes "40.13.2026", while "2026-1-3"
// comes back as it was.
std::string yayinTarihi(const std::string& t) {
  static const std::regex desen(R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})$)");
  std::smatch m;
  if (!std::regex_match(t, m, desen)) return t;
  return m[3].str() + "." + m[2].str() + "." + m[1].str();
}

void renderGuncelleme(Server& s, Yanit& w, auth::Session& se, auth::User& u, bool force, const std::string& mesaj,
                      const std::string& hata, bool izle) {
  const std::string kurulu = surum::ProgramSurumu();
  std::string ajan_hata;
  bool suruyor = false;
  std::optional<ajanproto::GuncellemeIs> is;
  std::optional<ajanproto::Yayin> son;
  std::string denetim_hata;
  int64_t denetim = 0;
  {
    // The lock is held across the agent call on purpose: of several views arriving with a stale
    // cache, the first checks and the others then find its fresh time and ask only for the status.
    // A forced view still checks.
    std::lock_guard<std::mutex> kilit(s.guncelleme.mu);
    auto& o = s.guncelleme;
    ajanproto::Request q;
    bool denetle = force || o.zaman == 0 || Simdi() - o.zaman > kDenetimAraligi;
    q.Komut = denetle ? "guncelleme_denetle" : "guncelleme_durum";
    auto c = s.Ajan.Call(q);
    if (c.hata) {
      // The cache stays untouched, so the last known release is still shown beside the error, and
      // an overdue check is tried again on the next view.
      ajan_hata = *c.hata;
    } else if (c.yanit && c.yanit->Guncelleme) {
      auto& g = *c.yanit->Guncelleme;
      if (denetle) {
        // The time moves on even when the agent reports a failed check, so that failure is shown
        // from the cache until the interval ends or a check is forced.
        o.zaman = Simdi();
        o.son = g.Son;
        o.hata = g.DenetimHata;
      }
      // The job's state comes from the reply on every view and is not cached, unlike the release,
      // which a status reply does not overwrite.
      suruyor = g.Suruyor;
      is = g.Is;
    }
    // Copied out so that the page is built and rendered without the lock.
    son = o.son;
    denetim_hata = o.hata;
    denetim = o.zaman;
  }

  Veri d{Veri::type::object};
  d.set("Kurulu", kurulu);
  // Each notice only when there is something to say (an empty text would
  // still open its section).
  if (!ajan_hata.empty()) d.set("AjanHata", ajan_hata);
  if (!denetim_hata.empty()) d.set("Hata", denetim_hata);
  d.set("Denetim", denetim ? yakin(denetim) : std::string("–"));
  d.set("Suruyor", suruyor);
  // The update replaces and restarts the agent: a page following it that
  // met the agent in that moment would otherwise stop reloading for good.
  d.set("Refresh", suruyor || (izle && !ajan_hata.empty()));
  if (son) {
    d.set("Son", YayinVerisi(*son));
    d.set("Yeni", surum::Yeni(son->Surum, kurulu));
  } else {
    d.set("Yeni", false);
  }
  if (is) {
    Veri v{Veri::type::object};
    v.set("Onceki", is->Onceki);
    v.set("Hedef", is->Hedef);
    v.set("Asama", is->Asama);
    // Its own name: an unset "Hata" here would be looked up in the page.
    if (!is->Hata.empty()) v.set("IsHata", is->Hata);
    v.set("Basarili", is->OK);
    // A running job is neither successful nor failed: without the end time it would be drawn as a
    // failure while still at work.
    v.set("Basarisiz", !is->OK && is->Bitis > 0);
    v.set("GeriAlindi", is->GeriAlindi);
    v.set("Baslangic", yakin(is->Baslangic));
    v.set("Bitis", is->Bitis > 0 ? yakin(is->Bitis) : std::string());
    d.set("Is", v);
  }
  pageData p;
  p.Title = "Güncellemeler";
  p.Nav = "guncelleme";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  if (!hata.empty()) w.Durum(502);
  s.render(w, "guncelleme", std::move(p));
}

// Any non-empty value switches a parameter on, even "0". The parameter basladi, set by the
// redirect in guncellemeBaslat, also keeps the page reloading while the agent is away.
void guncellemePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  bool force = !r.SorguDegeri("denetle").empty();
  bool basladi = !r.SorguDegeri("basladi").empty();
  std::string mesaj =
      basladi ? "Güncelleme başladı. Panel bir süre yeniden başlayacak; bu sayfa kendini yeniler." : std::string();
  renderGuncelleme(s, w, se, u, force, mesaj, "", basladi);
}

void guncellemeBaslat(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  static const std::regex desen(R"(^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$)");
  std::string v = r.FormDegeri("surum");
  // The version goes to the agent as an argument, so only three groups of one to four digits pass:
  // "1.12.3" does, "v1.12.3" and "1.2" do not.
  if (!std::regex_match(v, desen)) {
    renderGuncelleme(s, w, se, u, false, "", "Geçersiz sürüm.");
    return;
  }
  ajanproto::Request q;
  q.Komut = "guncelle";
  q.Ad = v;
  auto c = s.Ajan.Call(q);
  const std::string ip = r.IstemciIP();
  if (c.hata) {
    s.DB.Audit(u.ID, "guncelleme_hata", v + ": " + *c.hata, ip);
    renderGuncelleme(s, w, se, u, false, "", "Güncelleme başlatılamadı: " + *c.hata);
    return;
  }
  s.DB.Audit(u.ID, "guncelleme_baslatildi", std::string(surum::ProgramSurumu()) + " → " + v, ip);
  {
    std::lock_guard<std::mutex> kilit(s.guncelleme.mu);
    // Zero means never checked, so the page the redirect leads to asks for a new check whatever
    // the age of the last one.
    s.guncelleme.zaman = 0;
  }
  // 303 makes the browser fetch the page with GET, so the automatic reloads do not post the start
  // again.
  w.Yonlendir("/guncelleme?basladi=1", 303);
}

}  // namespace web
