// The forwards page: an address of a site's domain whose mail goes on to up
// to 20 other addresses, optionally keeping a copy in its own mailbox.
#include <fmt/format.h>

#include <charconv>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/posta/kutular.h"
#include "web/posta/yaz.h"
#include "web/siteler.h"

namespace web {

using posta_ic::geriAlHatasi;
using posta_ic::tekSatir;

namespace {

// Lists, adds and deletes the mail forwards of an account, keeping the database and the agent in
// step. Both changes follow one order: check that the site or forward belongs to the account,
// change the row, then call applyMail. If that call fails, the row change is undone through
// tekSatir, and geriAlHatasi adds a failed undo to the message. Each outcome is drawn by
// renderForwards, which refills the form from the values it is given. Sayi guards the numbers from
// requests: it takes a value only when the whole text is a number that fits.
bool Sayi(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

void renderForwards(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                    const std::string& hata, const forwardForm& form) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("siteler okunamadı: ") + e.what());
    return w.Metin(500, "Siteler okunamadı");
  }
  std::vector<forwardRow> yl;
  try {
    yl = listForwards(s, u.AccountID);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("yönlendirmeler okunamadı: ") + e.what());
    return w.Metin(500, "Yönlendirmeler okunamadı");
  }
  // Mailboxes only decide how a row is described, so a failed read is logged and the page still
  // drawn. The set is then empty and every forward appears as one without a mailbox.
  std::set<std::string> kutular;
  try {
    for (auto& k : listMailboxes(s, u.AccountID, 0)) kutular.insert(k.Adres());
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("posta kutuları okunamadı: ") + e.what());
  }
  ajanproto::Request q;
  q.Komut = "posta_durum";
  auto c = s.Ajan.Call(q);
  std::string ajan_hata;
  bool kurulu = false;
  if (c.hata) ajan_hata = *c.hata;
  else if (c.yanit && c.yanit->PostaDurum) kurulu = c.yanit->PostaDurum->Kurulu;

  Veri d{Veri::type::object};
  Liste sl;
  for (auto& x : siteler) {
    Veri v{Veri::type::object};
    v.set("ID", std::to_string(x.ID));
    v.set("Domain", x.Domain);
    v.set("Secili", x.ID == form.Site);
    sl.push_back(v);
  }
  d.set("Sites", sl);
  d.set("VarSite", !siteler.empty());
  Liste fl;
  for (auto& f : yl) {
    Veri v{Veri::type::object};
    bool kutu = kutular.count(f.Adres()) > 0;
    v.set("ID", std::to_string(f.ID));
    v.set("SiteID", std::to_string(f.SiteID));
    v.set("Ad", f.Ad);
    v.set("Domain", f.Domain);
    v.set("Adres", f.Adres());
    Liste hl;
    for (auto& h : f.Hedefler) hl.push_back(Veri(h));
    v.set("Hedefler", hl);
    // Exactly one of Evet, Hayir and KutuYok is true. A forward with Kopya set but no mailbox of
    // the same address shows as KutuYok, not Evet.
    v.set("Evet", kutu && f.Kopya);
    v.set("Hayir", kutu && !f.Kopya);
    v.set("KutuYok", !kutu);
    // The added sentence warns that mail will bounce once the forward is gone; with a mailbox at
    // the address it is left out.
    v.set("Onay", f.Adres() + " yönlendirmesi silinsin mi?" +
                      (kutu ? std::string() : std::string(" Bu adrese gelen postalar geri dönecek.")));
    fl.push_back(v);
  }
  d.set("Forwards", fl);
  d.set("Sayi", std::to_string(yl.size()));
  d.set("Kurulu", kurulu);
  d.set("AjanHata", ajan_hata);
  d.set("VarAjanHata", !ajan_hata.empty());
  d.set("MaxHedef", std::to_string(kMaxHedef));
  d.set("FormAd", form.Ad);
  d.set("FormSite", std::to_string(form.Site));
  d.set("FormHedef", form.Hedef);
  d.set("FormKopya", form.Kopya);
  if (!hata.empty()) w.Durum(400);
  pageData p;
  p.Title = "Yönlendirmeler";
  p.Nav = "yonlendirme";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = mesaj;
  p.Error = hata;
  p.Data = std::move(d);
  s.render(w, "eposta-yonlendirme", std::move(p));
}

void forwardsPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u) {
  renderForwards(s, w, se, u, "", "", forwardForm{});
}

void addForward(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  forwardForm f;
  f.Ad = metin::Kucuk(metin::Kirp(r.FormDegeri("ad")));
  // The reset matters: for "12x" from_chars has already stored 12 when Sayi returns false, and
  // site 12 would otherwise be used.
  if (!Sayi(r.FormDegeri("site"), f.Site)) f.Site = 0;
  // The raw text is kept so that a refused form comes back as typed; the parsed list is used only
  // for the checks and the insert.
  f.Hedef = r.FormDegeri("hedefler");
  f.Kopya = r.FormDegeri("kopya") == "1";
  auto hedefler = parseTargets(f.Hedef);
  // A separate copy, because the loop below may turn it on while a redrawn form must still show
  // the box as the user left it.
  bool kopya = f.Kopya;
  auto red = [&](const std::string& hata) { renderForwards(s, w, se, u, "", hata, f); };

  std::optional<std::string> domain;
  try {
    // The site number comes from the form, so the account is part of the condition. Another
    // account's site gives no row and ends like an unselected one.
    if (auto x = s.DB.QueryRow("SELECT domain FROM sites WHERE id = ? AND account_id = ?", f.Site, u.AccountID))
      domain = x->Metin(0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("yönlendirme: site okunamadı: ") + e.what());
  }
  if (!domain) return red("Site seçin.");
  if (!ajanproto::ValidPostaAd(f.Ad))
    return red("Geçersiz adres. Küçük harf, rakam, nokta, tire ve alt çizgi kullanın (ör. satis).");
  std::string adres = f.Ad + "@" + *domain;
  // The forward's own address as a target means "keep a copy": it sets the flag and is left out of
  // the stored targets. Own address plus two others stores two targets with keep_copy 1.
  std::vector<std::string> kalan;
  for (auto& h : hedefler) {
    if (h == adres) kopya = true;
    else kalan.push_back(h);
  }
  // Counted after the own address is taken out: that address alone is refused as no target, while
  // it and kMaxHedef others still pass.
  if (kalan.empty() || int64_t(kalan.size()) > kMaxHedef) return red("En az bir, en fazla 20 hedef adres yazın.");
  for (auto& h : kalan)
    if (!ajanproto::ValidAdres(h)) return red("Geçersiz hedef adres: " + h);
  std::string ip = r.IstemciIP();
  int64_t id = 0;
  try {
    // The row goes in before applyMail, which is handed only the server and not the forward. The
    // new id is kept so that the undo removes just this row.
    id = s.DB.Exec("INSERT INTO mail_forwards (site_id, local_part, targets, keep_copy) VALUES (?, ?, ?, ?)", f.Site,
                   f.Ad, metin::Birlestir(kalan, ","), kopya ? 1 : 0)
             .son_id;
  } catch (const std::exception& e) {
    metin::Gunluk("yönlendirme " + adres + ": eklenemedi: " + e.what());
    return red(adres + " için zaten bir yönlendirme var; önce onu silin.");
  }
  if (auto h = applyMail(s)) {
    auto geri = tekSatir(s.DB, "DELETE FROM mail_forwards WHERE id = ?", id);
    s.DB.Audit(u.ID, "yonlendirme_hata", adres + ": " + *h, ip);
    w.Durum(502);
    return red("Yönlendirme eklenemedi: " + geriAlHatasi(*h, geri, adres));
  }
  s.DB.Audit(u.ID, "yonlendirme_eklendi", adres + " → " + metin::Birlestir(kalan, ", "), ip);
  forwardForm bos;
  // After a success the form is emptied except for the site, ready for another address on the same
  // domain.
  bos.Site = f.Site;
  renderForwards(s, w, se, u, adres + " yönlendirmesi eklendi.", "", bos);
}

void deleteForward(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  int64_t id = 0;
  if (!Sayi(r.YolDegeri("yid"), id)) return w.Metin(404, "404 page not found");
  std::optional<db::Satir> x;
  try {
    // The full row is read before the delete because the undo has to rebuild it; the numeric
    // indexes below follow this column order. The account condition makes a foreign id answer 404.
    x = s.DB.QueryRow(
        "SELECT f.id, f.site_id, s.domain, f.local_part, f.targets, f.keep_copy, f.created_at FROM mail_forwards f "
        "JOIN sites s ON s.id = f.site_id WHERE f.id = ? AND s.account_id = ?",
        id, u.AccountID);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("yönlendirme okunamadı: ") + e.what());
    return w.Metin(500, "Yönlendirme okunamadı");
  }
  if (!x) return w.Metin(404, "404 page not found");
  int64_t site = x->Int(1), kopya = x->Int(5), olusma = x->Int(6);
  std::string ad = x->Metin(3), hedefler = x->Metin(4);
  std::string adres = ad + "@" + x->Metin(2);
  std::string ip = r.IstemciIP();
  const std::string on = "Yönlendirme silinemedi: ";
  // If another request has deleted the row since the read, no row changes, tekSatir reports an
  // error and the agent is not called.
  if (auto h = tekSatir(s.DB, "DELETE FROM mail_forwards WHERE id = ?", id)) {
    s.DB.Audit(u.ID, "yonlendirme_hata", adres + ": " + *h, ip);
    w.Durum(502);
    return renderForwards(s, w, se, u, "", on + *h, forwardForm{});
  }
  if (auto h = applyMail(s)) {
    // Puts the row back with its old id and creation time, so the forward keeps its identity and
    // does not look newly added.
    auto geri = tekSatir(
        s.DB,
        "INSERT INTO mail_forwards (id, site_id, local_part, targets, keep_copy, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        id, site, ad, hedefler, kopya, olusma);
    s.DB.Audit(u.ID, "yonlendirme_hata", adres + ": " + *h, ip);
    w.Durum(502);
    return renderForwards(s, w, se, u, "", on + geriAlHatasi(*h, geri, adres), forwardForm{});
  }
  s.DB.Audit(u.ID, "yonlendirme_silindi", adres, ip);
  renderForwards(s, w, se, u, adres + " yönlendirmesi silindi.", "", forwardForm{});
}

}  // namespace web
