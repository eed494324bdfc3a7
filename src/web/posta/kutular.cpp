// The mailbox pages: the list with the creation form, and one page per box
// with its usage, quota, password, migration, auto-reply and deletion.
#include <fmt/format.h>

#include <charconv>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/mesajlar.h"
#include "web/posta/kutular.h"
#include "web/posta/yaz.h"
#include "web/sablon_fonk.h"
#include "web/siteler.h"

namespace web {

using posta_ic::geriAlHatasi;
using posta_ic::tekSatir;

namespace {

// Reads a whole decimal number, or gives 0 when the text is empty, out of range, or has anything
// left over: "42" gives 42, while "42a" and " 42" give 0. A leading minus is accepted, so callers
// still have to check the value, as the quota and site checks do.
int64_t Sayi(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Accepts only the exact entries of kKotalar. Since 0 is not among them, a missing or malformed
// quota that Sayi turned into 0 is refused here too.
bool KotaSecenegi(int64_t k) {
  for (auto x : kKotalar)
    if (x == k) return true;
  return false;
}

// Builds the quota choices with the one equal to `secili` marked. A value outside kKotalar marks
// none of them.
Veri Kotalar(int64_t secili) {
  Liste l;
  for (auto k : kKotalar) {
    Veri v{Veri::type::object};
    v.set("MB", std::to_string(k));
    v.set("Ad", boyutMB(k));
    v.set("Secili", k == secili);
    l.push_back(v);
  }
  return l;
}

Veri BaglantiVerisi(const postaBaglanti& b) {
  Veri v{Veri::type::object};
  v.set("Sunucu", b.Sunucu);
  v.set("IMAP", b.IMAP);
  v.set("POP3", b.POP3);
  v.set("SMTP", b.SMTP);
  v.set("Gonderim", b.Gonderim);
  return v;
}

// Puts the plain password into the page data. It is filled only right after a password was set,
// because the panel has no stored copy to show later.
Veri CredsVerisi(const postaCreds& c) {
  Veri v{Veri::type::object};
  v.set("Adres", c.Adres);
  v.set("Parola", c.Parola);
  return v;
}

// Expects Kullanim to be filled from the agent's status beforehand: the percentage and the level
// are computed from it, and a row without it shows as unused.
Veri KutuVerisi(const mailboxRow& k) {
  Veri v{Veri::type::object};
  v.set("ID", std::to_string(k.ID));
  v.set("SiteID", std::to_string(k.SiteID));
  v.set("Domain", k.Domain);
  v.set("Ad", k.Ad);
  v.set("Adres", k.Adres());
  v.set("Kota", std::to_string(k.Kota));
  v.set("KotaAd", boyutMB(k.Kota));
  v.set("Gun", gun(k.CreatedAt));
  v.set("Kullanim", boyut(k.Kullanim));
  v.set("Yuzde", std::to_string(k.Yuzde()));
  v.set("W", std::to_string(pct(k.Yuzde())));
  v.set("Seviye", seviye(k.Yuzde()));
  v.set("OtoAcik", k.OtoAcik);
  v.set("OtoKonu", k.Otomatik.Konu);
  v.set("OtoMetin", k.Otomatik.Metin);
  v.set("OtoBaslangic", k.Otomatik.Baslangic);
  v.set("OtoBitis", k.Otomatik.Bitis);
  return v;
}

// The agent's mail status; the error text when it could not be had.
struct durumCevap {
  // At most one of the two is set. Both stay empty when the agent answers without a mail status,
  // so test `durum` before reading it rather than relying on an empty `hata`.
  std::optional<ajanproto::PostaDurum> durum;
  std::string hata;
};
// Asks the agent anew on each call, so each page shows the status of that moment. A failed call is
// handed back as text and leaves it to the page to render without usage figures.
durumCevap PostaDurumu(Server& s) {
  ajanproto::Request q;
  q.Komut = "posta_durum";
  auto c = s.Ajan.Call(q);
  durumCevap d;
  if (c.hata) d.hata = *c.hata;
  else if (c.yanit) d.durum = c.yanit->PostaDurum;
  return d;
}

// Fills what both mail pages share. Data is left for the caller to set before rendering.
pageData Sayfa(const std::string& baslik, auth::Session& se, auth::User& u, const std::string& mesaj,
               const std::string& hata) {
  pageData p;
  p.Title = baslik;
  p.Nav = "eposta";
  p.User = u;
  p.CSRF = se.CSRF;
  p.Mesaj = mesaj;
  p.Error = hata;
  return p;
}

// The site's domain within the account; nullopt for none or a read error.
std::optional<std::string> HesabinSitesi(Server& s, int64_t site, int64_t hesap) {
  try {
    // The site id comes from the posted form, so the account condition is what makes another
    // account's site look like no site at all.
    if (auto r = s.DB.QueryRow("SELECT domain FROM sites WHERE id = ? AND account_id = ?", site, hesap))
      return r->Metin(0);
  } catch (const std::exception& e) {
    // A read error is logged and then falls through to nullopt, so the caller handles it like an
    // unknown site and creates nothing.
    metin::Gunluk(std::string("posta: site okunamadı: ") + e.what());
  }
  return std::nullopt;
}

// Appended directly to the password rule's error text, hence the leading full stop.
const char* const kParolaIpucu = ". Boş bırakırsanız güçlü bir parola üretilir.";

}  // namespace

// Draws the list page for both the plain visit and the outcome of the creation form. A database
// error ends it with a 500, while an unreachable agent only costs the usage figures: the boxes are
// still listed and the agent's error is shown.
void renderMail(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                const std::string& hata, const epostaForm& form) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("siteler okunamadı: ") + e.what());
    return w.Metin(500, "Siteler okunamadı");
  }
  std::vector<mailboxRow> kutular;
  try {
    // SiteSecim narrows only this list, with 0 meaning the whole account. The site choices above
    // stay complete, so a filtered page can still create a box on another site.
    kutular = listMailboxes(s, u.AccountID, form.SiteSecim);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("posta kutuları okunamadı: ") + e.what());
    return w.Metin(500, "Posta kutuları okunamadı");
  }
  auto pd = PostaDurumu(s);
  bool kurulu = false;
  if (pd.durum) {
    kurulu = pd.durum->Kurulu;
    for (auto& k : kutular) {
      auto it = pd.durum->Kullanim.find(k.Adres());
      // An address the agent does not report counts as 0 bytes.
      k.Kullanim = it == pd.durum->Kullanim.end() ? 0 : it->second;
    }
  }
  postaBaglanti b = s.Posta;
  if (form.Creds) {
    auto& a = form.Creds->Adres;
    b = postaBaglantiFor(s, a.substr(a.find('@') + 1));
  }
  // 0 stands for no choice yet and preselects 1024 MB. A posted quota that was not a number also
  // arrives as 0, so a refused form comes back with 1 GB selected.
  int64_t form_kota = form.Kota == 0 ? 1024 : form.Kota;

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
  Liste kl;
  for (auto& k : kutular) kl.push_back(KutuVerisi(k));
  d.set("Boxes", kl);
  d.set("Sayi", std::to_string(kutular.size()));
  d.set("Kurulu", kurulu);
  d.set("AjanHata", pd.hata);
  d.set("VarAjanHata", !pd.hata.empty());
  d.set("Baglanti", BaglantiVerisi(b));
  d.set("VarBaglanti", !b.Sunucu.empty());
  d.set("Kotalar", Kotalar(form_kota));
  if (form.Creds) d.set("Creds", CredsVerisi(*form.Creds));
  d.set("FormAd", form.Ad);
  d.set("FormSite", std::to_string(form.Site));
  d.set("FormKota", std::to_string(form_kota));
  d.set("SiteSecim", std::to_string(form.SiteSecim));
  d.set("Suzulmus", form.SiteSecim != 0);
  if (!hata.empty()) w.Durum(400);
  auto p = Sayfa("Posta Kutuları", se, u, mesaj, hata);
  p.Data = std::move(d);
  s.render(w, "eposta", std::move(p));
}

// Draws one mailbox's page for all of its actions. The row is shown as the handler passes it, so a
// handler decides by what it leaves in `k` whether the old or the newly typed values appear.
void renderMailbox(Server& s, Yanit& w, auth::Session& se, auth::User& u, const mailboxRow& kutu,
                   const std::optional<postaCreds>& creds, const std::string& mesaj, const std::string& hata) {
  // Copied because the usage is filled in below and the caller's row is const.
  mailboxRow k = kutu;
  std::optional<ajanproto::PostaTasima> tasima;
  auto pd = PostaDurumu(s);
  if (pd.durum) {
    auto it = pd.durum->Kullanim.find(k.Adres());
    k.Kullanim = it == pd.durum->Kullanim.end() ? 0 : it->second;
    if (auto t = pd.durum->Tasima.find(k.Adres()); t != pd.durum->Tasima.end()) tasima = t->second;
  }
  // An error text turns the answer into a 400, whether the input or the agent caused it.
  if (!hata.empty()) w.Durum(400);
  auto b = postaBaglantiFor(s, k.Domain);
  Veri d{Veri::type::object};
  d.set("Box", KutuVerisi(k));
  d.set("Baglanti", BaglantiVerisi(b));
  d.set("VarBaglanti", !b.Sunucu.empty());
  d.set("Kotalar", Kotalar(k.Kota));
  if (creds) d.set("Creds", CredsVerisi(*creds));
  // The host suggested for a migration: mail.<domain> at first, then the server of the migration
  // the agent reports for this box, so a retry need not type it again.
  std::string sunucu = "mail." + k.Domain;
  if (tasima) {
    Veri t{Veri::type::object};
    t.set("Sunucu", tasima->Sunucu);
    t.set("Baslangic", tarih(tasima->Baslangic));
    t.set("Bitis", tasima->Bitis ? tarih(tasima->Bitis) : std::string());
    // An end time of 0 means still running. OK is read only once an end time is set, so exactly
    // one of Suruyor, Tamam and Hatali is true.
    t.set("Suruyor", tasima->Bitis == 0);
    t.set("Tamam", tasima->Bitis != 0 && tasima->OK);
    t.set("Hatali", tasima->Bitis != 0 && !tasima->OK);
    t.set("Mesaj", tasima->Mesaj);
    t.set("Hata", tasima->Hata);
    d.set("Tasima", t);
    if (!tasima->Sunucu.empty()) sunucu = tasima->Sunucu;
  }
  d.set("TasimaSunucu", sunucu);
  auto p = Sayfa(k.Adres(), se, u, mesaj, hata);
  p.Data = std::move(d);
  s.render(w, "eposta-kutu", std::move(p));
}

void mailPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  epostaForm f;
  f.SiteSecim = Sayi(r.SorguDegeri("site"));
  // The ?site= value both filters the list and preselects that site in the creation form. Without
  // it both are 0: every box is listed and no site is chosen.
  f.Site = f.SiteSecim;
  renderMail(s, w, se, u, Bildirim(r), "", f);
}

// Checks the form, inserts the row, then has the agent apply the new state. The row must come
// first, because applyMail builds the state from the database and setPassword can only find a
// mailbox that is already in it. If the agent fails, the row is removed again.
void addMailbox(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
  epostaForm f;
  f.Ad = metin::Kucuk(metin::Kirp(r.FormDegeri("ad")));
  f.Site = Sayi(r.FormDegeri("site"));
  f.Kota = Sayi(r.FormDegeri("kota"));
  // Redraws the form with the name, site and quota as read from the request. The password is not
  // part of the form state and has to be typed again.
  auto red = [&](const std::string& hata) { renderMail(s, w, se, u, "", hata, f); };
  auto domain = HesabinSitesi(s, f.Site, u.AccountID);
  if (!domain) return red("Site seçin.");
  if (!ajanproto::ValidPostaAd(f.Ad))
    return red("Geçersiz adres. Küçük harf, rakam, nokta, tire ve alt çizgi kullanın (ör. info, ofis.ekip).");
  if (!KotaSecenegi(f.Kota)) return red("Geçersiz kota.");
  auto fp = formPassword(r);
  if (fp.hata) return red("Parola uygun değil: " + *fp.hata + kParolaIpucu);
  std::string adres = f.Ad + "@" + *domain;
  std::string ip = r.IstemciIP();
  int64_t id = 0;
  try {
    // The new id is kept because the undo below deletes by it.
    id = s.DB.Exec("INSERT INTO mailboxes (site_id, local_part, quota_mb) VALUES (?, ?, ?)", f.Site, f.Ad, f.Kota)
             .son_id;
  } catch (const std::exception& e) {
    metin::Gunluk("posta " + adres + ": eklenemedi: " + e.what());
    return red(adres + " zaten var.");
  }
  if (auto h = applyMail(s, setPassword(adres, fp.parola))) {
    // Without this undo the panel would list a box the agent refused, and the next applyMail for
    // any other change would send it without a password. The undo's own result goes into the
    // message, so a row left behind is reported.
    auto geri = tekSatir(s.DB, "DELETE FROM mailboxes WHERE id = ?", id);
    s.DB.Audit(u.ID, "posta_ekle_hata", adres + ": " + *h, ip);
    w.Durum(502);
    return red("Posta kutusu oluşturulamadı: " + geriAlHatasi(*h, geri, adres));
  }
  s.DB.Audit(u.ID, "posta_eklendi", adres, ip);
  // A fresh form: the name is cleared and the quota returns to its default, but the site is kept
  // for adding several boxes in a row. The credentials are shown on this answer only.
  epostaForm yeni;
  yeni.Site = f.Site;
  yeni.Creds = postaCreds{adres, fp.parola};
  renderMail(s, w, se, u, adres + " oluşturuldu.", "", yeni);
}

void mailboxDetail(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u, mailboxRow& k) {
  renderMailbox(s, w, se, u, k, std::nullopt, "", "");
}

// Changes nothing in the database, since only the agent keeps the password hash. That is why a
// failure here needs no undo, unlike in the quota and auto-reply handlers.
void mailboxPassword(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k) {
  auto fp = formPassword(r);
  if (fp.hata) return renderMailbox(s, w, se, u, k, std::nullopt, "", "Parola uygun değil: " + *fp.hata + kParolaIpucu);
  std::string ip = r.IstemciIP();
  if (auto h = applyMail(s, setPassword(k.Adres(), fp.parola))) {
    s.DB.Audit(u.ID, "posta_parola_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", "Parola değiştirilemedi: " + *h);
  }
  s.DB.Audit(u.ID, "posta_parola_degisti", k.Adres(), ip);
  renderMailbox(s, w, se, u, k, postaCreds{k.Adres(), fp.parola},
                "Parola değiştirildi. Bu adresi kullanan telefon ve bilgisayarlardaki posta programlarında da yeni "
                "parolayı girin.",
                "");
}

// Writes the new quota before calling the agent, because applyMail reads it back from the
// database. `k` keeps the old quota until the agent has accepted.
void mailboxQuota(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k) {
  int64_t yeni = Sayi(r.FormDegeri("kota"));
  if (!KotaSecenegi(yeni)) return renderMailbox(s, w, se, u, k, std::nullopt, "", "Geçersiz kota.");
  std::string ip = r.IstemciIP();
  const std::string on = "Kota değiştirilemedi: ";
  if (auto h = tekSatir(s.DB, "UPDATE mailboxes SET quota_mb = ? WHERE id = ?", yeni, k.ID)) {
    s.DB.Audit(u.ID, "posta_kota_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + *h);
  }
  if (auto h = applyMail(s)) {
    // k.Kota still holds the old value here, which is what makes the undo possible.
    auto geri = tekSatir(s.DB, "UPDATE mailboxes SET quota_mb = ? WHERE id = ?", k.Kota, k.ID);
    s.DB.Audit(u.ID, "posta_kota_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + geriAlHatasi(*h, geri, k.Adres()));
  }
  // Must stay below the agent call: the undo and the error pages above need the old quota, and the
  // success page needs the new one.
  k.Kota = yeni;
  s.DB.Audit(u.ID, "posta_kota_degisti", fmt::format("{}: {} MB", k.Adres(), yeni), ip);
  renderMailbox(s, w, se, u, k, std::nullopt, "Kota " + boyutMB(yeni) + " oldu.", "");
}

void deleteMailbox(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k) {
  std::string onay = metin::Kucuk(metin::Kirp(r.FormDegeri("onay")));
  if (onay != k.Adres()) return renderMailbox(s, w, se, u, k, std::nullopt, "", "Silmek için adresi aynen yazın.");
  std::string ip = r.IstemciIP();
  const std::string on = "Posta kutusu silinemedi: ";
  // A row that is still there must never be sent as deleted: the agent would
  // move a live mailbox's mail away.
  if (auto h = tekSatir(s.DB, "DELETE FROM mailboxes WHERE id = ?", k.ID)) {
    s.DB.Audit(u.ID, "posta_sil_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + *h);
  }
  if (auto h = applyMail(s, silinenDegisim(k.Adres()))) {
    // Puts the row back with its old id, creation time and auto-reply, so links to the box keep
    // working. A column added to mailboxes must be added here as well, or a failed deletion would
    // reset it.
    auto geri = tekSatir(s.DB,
                         "INSERT INTO mailboxes (id, site_id, local_part, quota_mb, created_at, vacation_on, "
                         "vacation_subject, vacation_body, vacation_start, vacation_end) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         k.ID, k.SiteID, k.Ad, k.Kota, k.CreatedAt, k.OtoAcik ? 1 : 0, k.Otomatik.Konu,
                         k.Otomatik.Metin, k.Otomatik.Baslangic, k.Otomatik.Bitis);
    s.DB.Audit(u.ID, "posta_sil_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + geriAlHatasi(*h, geri, k.Adres()));
  }
  s.DB.Audit(u.ID, "posta_silindi", k.Adres(), ip);
  // The box's own page no longer exists, so the answer redirects to the list, which also keeps a
  // reload from posting the deletion again.
  w.Yonlendir(Bildirimli("/eposta", "kutu_silindi"));
}

// Only starts the copy. Nothing is written to the database: the progress is read from the agent's
// status each time the box's page is drawn.
void mailboxMigrate(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k) {
  ajanproto::PostaKaynak kaynak;
  // A port that is not a number becomes 0 and is left to Validate to judge.
  kaynak.Port = Sayi(r.FormDegeri("port"));
  kaynak.Sunucu = metin::Kucuk(metin::Kirp(r.FormDegeri("sunucu")));
  kaynak.Kullanici = std::string(metin::Kirp(r.FormDegeri("kullanici")));
  // Taken as posted, unlike the host and user name, because blanks can be part of a password.
  kaynak.Parola = r.FormDegeri("parola");
  const std::string on = "Taşıma başlatılamadı: ";
  if (auto h = kaynak.Validate()) return renderMailbox(s, w, se, u, k, std::nullopt, "", on + *h);
  std::string ip = r.IstemciIP();
  ajanproto::Request q;
  q.Komut = "posta_tasi";
  q.Domain = k.Domain;
  q.Ad = k.Ad;
  q.Kaynak = kaynak;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    s.DB.Audit(u.ID, "posta_tasima_hata", k.Adres() + ": " + *c.hata, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + *c.hata);
  }
  // The audit entry names the box and the source server, but not the user name or password used
  // there.
  s.DB.Audit(u.ID, "posta_tasima_basladi", k.Adres() + " ← " + kaynak.Sunucu, ip);
  renderMailbox(s, w, se, u, k, std::nullopt,
                "Postalar " + kaynak.Sunucu +
                    " sunucusundan kopyalanıyor. Kutunun büyüklüğüne göre birkaç dakika ile bir saat sürebilir; "
                    "durumu bu sayfada görebilirsiniz.",
                "");
}

// Saves the auto-reply and its switch together, then has the agent apply the state. Switching off
// takes the same path, since the agent learns of it only through a new state.
void mailboxVacation(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k) {
  ajanproto::OtomatikYanit yeni;
  yeni.Konu = std::string(metin::Kirp(r.FormDegeri("konu")));
  yeni.Metin = std::string(metin::Kirp(r.FormDegeri("metin")));
  yeni.Baslangic = r.FormDegeri("baslangic");
  yeni.Bitis = r.FormDegeri("bitis");
  bool acik = r.FormDegeri("acik") == "1";
  // The old values are kept for the undo, because `k` is overwritten next. It is overwritten
  // before the checks so that an error page shows what the user typed instead of the stored text.
  auto eski = k.Otomatik;
  bool eski_acik = k.OtoAcik;
  k.Otomatik = yeni;
  k.OtoAcik = acik;
  const std::string on = "Otomatik yanıt kaydedilemedi: ";
  // Checked only when switching on. Switching off stores the text and dates unchecked, so an
  // unfinished reply can be kept and never blocks turning it off.
  if (acik)
    if (auto h = yeni.Validate()) return renderMailbox(s, w, se, u, k, std::nullopt, "", on + *h);
  std::string ip = r.IstemciIP();
  // Shared by the save and the undo, so both cover the same columns. The arguments must follow
  // this order, with the id last.
  const char* sql =
      "UPDATE mailboxes SET vacation_on = ?, vacation_subject = ?, vacation_body = ?, vacation_start = ?, "
      "vacation_end = ? WHERE id = ?";
  if (auto h = tekSatir(s.DB, sql, acik ? 1 : 0, yeni.Konu, yeni.Metin, yeni.Baslangic, yeni.Bitis, k.ID)) {
    s.DB.Audit(u.ID, "otomatik_yanit_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + *h);
  }
  if (auto h = applyMail(s)) {
    // Restores the switch as well as the texts and dates. The page below still shows the typed
    // values, since `k` is not reset.
    auto geri = tekSatir(s.DB, sql, eski_acik ? 1 : 0, eski.Konu, eski.Metin, eski.Baslangic, eski.Bitis, k.ID);
    s.DB.Audit(u.ID, "otomatik_yanit_hata", k.Adres() + ": " + *h, ip);
    return renderMailbox(s, w, se, u, k, std::nullopt, "", on + geriAlHatasi(*h, geri, k.Adres()));
  }
  if (acik) {
    s.DB.Audit(u.ID, "otomatik_yanit_acildi", k.Adres(), ip);
    return renderMailbox(s, w, se, u, k, std::nullopt,
                         "Otomatik yanıt açık. Aynı gönderene günde en fazla bir kez gider; spam ve otomatik postalara "
                         "yanıt verilmez.",
                         "");
  }
  s.DB.Audit(u.ID, "otomatik_yanit_kapandi", k.Adres(), ip);
  renderMailbox(s, w, se, u, k, std::nullopt, "Otomatik yanıt kapatıldı.", "");
}

}  // namespace web
