// The whole mail state built from the database, its sending, and the small
// rules the mail pages share (passwords, quotas, targets, the box lookup).
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "auth/ortam.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/posta/kutular.h"
#include "web/sablon_fonk.h"

namespace web {

namespace {

// Succeeds only when the whole text is a number in range: "12a" stops at the "a" and fails, as do
// an empty text and a leading blank or plus sign. After "12a" v already holds 12, so callers must
// go by the result and not by v.
bool TamSayi(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Mailboxes and forwards both come through here, so a domain that has both still ends up as one
// entry. The reference stays valid while further domains are added, because std::map does not move
// its elements.
ajanproto::PostaAlan& AlanAl(std::map<std::string, ajanproto::PostaAlan>& m, const std::string& domain) {
  auto [it, yeni] = m.try_emplace(domain);
  if (yeni) it->second.Domain = domain;
  return it->second;
}

}  // namespace

int64_t mailboxRow::Yuzde() const {
  // Kota is in MiB and Kullanim in bytes, hence the factor 1048576 below: 52428800 bytes of a
  // quota of 100 give 50. A quota of zero would divide by zero, so it reports 0 percent.
  if (Kota <= 0) return 0;
  // Wide enough for any usage and quota figure the database can hold.
  __int128 p = static_cast<__int128>(Kullanim) * 100 / (static_cast<__int128>(Kota) * 1048576);
  if (p > 100) return 100;
  if (p < 0) return 0;
  return static_cast<int64_t>(p);
}

// Reads by position, so the order here must follow kKutuSutunlari, which the three mailbox queries
// of this file select.
mailboxRow scanMailbox(const db::Satir& r) {
  mailboxRow k;
  k.ID = r.Int(0);
  k.SiteID = r.Int(1);
  k.Domain = r.Metin(2);
  k.Ad = r.Metin(3);
  k.Kota = r.Int(4);
  k.CreatedAt = r.Int(5);
  k.OtoAcik = r.Int(6) == 1;
  k.Otomatik.Konu = r.Metin(7);
  k.Otomatik.Metin = r.Metin(8);
  k.Otomatik.Baslangic = r.Metin(9);
  k.Otomatik.Bitis = r.Metin(10);
  return k;
}

// Passing 0 as site lists the mailboxes of all the account's sites; the value is bound twice for
// that test.
std::vector<mailboxRow> listMailboxes(Server& s, int64_t hesap, int64_t site) {
  std::vector<mailboxRow> l;
  for (auto& r : s.DB.Query(std::string("SELECT ") + kKutuSutunlari +
                                " FROM mailboxes m JOIN sites s ON s.id = m.site_id WHERE s.account_id = ? AND "
                                "(? = 0 OR m.site_id = ?) ORDER BY s.domain, m.local_part",
                            hesap, site, site))
    l.push_back(scanMailbox(r));
  return l;
}

// Unlike in listMailboxes, 0 as hesap means every account, which mailConfig relies on.
std::vector<forwardRow> listForwards(Server& s, int64_t hesap) {
  std::vector<forwardRow> l;
  for (auto& r : s.DB.Query("SELECT f.id, f.site_id, s.domain, f.local_part, f.targets, f.keep_copy, f.created_at "
                            "FROM mail_forwards f JOIN sites s ON s.id = f.site_id WHERE (? = 0 OR s.account_id = ?) "
                            "ORDER BY s.domain, f.local_part",
                            hesap, hesap)) {
    forwardRow f;
    f.ID = r.Int(0);
    f.SiteID = r.Int(1);
    f.Domain = r.Metin(2);
    f.Ad = r.Metin(3);
    for (auto& h : metin::Bol(r.Metin(4), ','))
      if (!h.empty()) f.Hedefler.push_back(h);
    f.Kopya = r.Int(5) == 1;
    f.CreatedAt = r.Int(6);
    l.push_back(std::move(f));
  }
  return l;
}

// Builds the state for all accounts at once, since the agent is sent the complete picture and not
// a difference. Passwords are not among the columns read, so Parola stays unset unless a change
// such as setPassword fills it in.
ajanproto::PostaAyar mailConfig(Server& s) {
  std::map<std::string, ajanproto::PostaAlan> alanlar;  // byte order of the domain
  std::set<std::string> kutular;
  for (auto& r : s.DB.Query(std::string("SELECT ") + kKutuSutunlari +
                            " FROM mailboxes m JOIN sites s ON s.id = m.site_id ORDER BY s.domain, m.local_part")) {
    auto k = scanMailbox(r);
    ajanproto::PostaKutu pk;
    pk.Ad = k.Ad;
    pk.Kota = k.Kota;
    if (k.OtoAcik) pk.Otomatik = k.Otomatik;
    auto& a = AlanAl(alanlar, k.Domain);
    if (!a.Kutular) a.Kutular.emplace();
    a.Kutular->push_back(std::move(pk));
    kutular.insert(k.Adres());
  }
  for (auto& f : listForwards(s, 0)) {
    auto hedefler = f.Hedefler;
    std::string kendi = f.Adres();
    // A forward that keeps a copy gets its own address as a further target, but only if a mailbox
    // of that name exists and the address is not listed yet. This needs the set filled by the
    // mailbox loop above, so the two loops cannot change places.
    if (f.Kopya && kutular.count(kendi) && std::find(hedefler.begin(), hedefler.end(), kendi) == hedefler.end())
      hedefler.push_back(kendi);
    ajanproto::PostaYonlendirme y;
    y.Ad = f.Ad;
    y.Hedefler = std::move(hedefler);
    AlanAl(alanlar, f.Domain).Yonlendirmeler.push_back(std::move(y));
  }
  // SQLite orders by its collation, which is byte order for text; the map
  // keeps that order whatever the database returned.
  ajanproto::PostaAyar p;
  // Creates the list even when there are no domains, so the agent receives an empty list and not
  // an absent one.
  p.Alanlar.emplace();
  for (auto& [d, a] : alanlar) {
    auto& kl = a.Kutular;
    if (kl) std::sort(kl->begin(), kl->end(), [](auto& x, auto& y) { return x.Ad < y.Ad; });
    std::sort(a.Yonlendirmeler.begin(), a.Yonlendirmeler.end(), [](auto& x, auto& y) { return x.Ad < y.Ad; });
    p.Alanlar->push_back(std::move(a));
  }
  return p;
}

// Returns nullopt on success and the error text otherwise. The database is read first and degisim
// applied to the result, so a change can add what the database does not give, such as a new
// password, or override what it does.
std::optional<std::string> applyMail(Server& s, const postaDegisim& degisim) {
  ajanproto::PostaAyar p;
  try {
    p = mailConfig(s);
  } catch (const std::exception& e) {
    return std::string("posta durumu okunamadı: ") + e.what();
  }
  if (degisim) degisim(p);
  ajanproto::Request q;
  q.Komut = "posta_yaz";
  q.Posta = std::move(p);
  auto c = s.Ajan.Call(q);
  if (c.hata) return *c.hata;
  return std::nullopt;
}

postaDegisim setPassword(const std::string& adres, const std::string& parola) {
  // Captures copies, because the function runs later inside applyMail, when the caller's strings
  // may be gone. An address that matches no mailbox changes nothing.
  return [adres, parola](ajanproto::PostaAyar& p) {
    if (!p.Alanlar) return;
    for (auto& a : *p.Alanlar)
      if (a.Kutular)
        for (auto& k : *a.Kutular)
          if (k.Ad + "@" + a.Domain == adres) k.Parola = parola;
  };
}

postaDegisim silinenDegisim(const std::string& adres) {
  return [adres](ajanproto::PostaAyar& p) { p.Silinen = {adres}; };
}

std::string newPassword() {
  static const size_t n = std::strlen(kParolaAlfabesi);  // 57
  // Bytes at or above the largest multiple of 57 are drawn again, so every
  // character is equally likely.
  const unsigned sinir = 256 - 256 % n;
  std::string out;
  auto& rastgele = auth::Simdiki().rastgele;
  // 256 % 57 is 28, so the limit is 228, or 4 times 57, and bytes from 228 to 255 are skipped. A
  // round draws 32 bytes for 16 characters; should too many be skipped, another round follows.
  while (out.size() < 16) {
    unsigned char b[32];
    rastgele(b, sizeof b);
    for (unsigned char c : b)
      if (c < sinir && out.size() < 16) out.push_back(kParolaAlfabesi[c % n]);
  }
  return out;
}

// Exactly one of parola and hata is filled. An empty field is no error but a request for a
// generated password.
formParola formPassword(Istek& r) {
  formParola f;
  std::string p = r.FormDegeri("parola");
  if (p.empty()) {
    f.parola = newPassword();
    return f;
  }
  if (!ajanproto::ValidParola(p)) {
    f.hata = fmt::format("parola en az {} karakter olmalı", ajanproto::ParolaEnAz);
    return f;
  }
  f.parola = std::move(p);
  return f;
}

std::string boyutMB(int64_t mb) { return kota(mb); }

// Splits on line breaks, blanks, commas and semicolons, and keeps the first occurrence of each
// target in the order typed: "B, a;b" gives "b" and "a". Neighbouring separators leave an empty
// piece, which is skipped.
std::vector<std::string> parseTargets(const std::string& metin) {
  std::string k = metin::Kucuk(metin);
  std::vector<std::string> l;
  std::set<std::string> gorulen;
  size_t i = 0;
  while (i < k.size()) {
    size_t j = k.find_first_of("\n\r \t,;", i);
    if (j == std::string::npos) j = k.size();
    if (j > i) {
      std::string h = k.substr(i, j - i);
      if (gorulen.insert(h).second) l.push_back(std::move(h));
    }
    i = j + 1;
  }
  return l;
}

// Offers mail.<domain> as server name only when the certificate stored under that name covers it,
// since mail programs would otherwise warn about a mismatch. If the agent fails, the general
// server name stays.
postaBaglanti postaBaglantiFor(Server& s, const std::string& domain) {
  postaBaglanti b = s.Posta;
  ajanproto::Request q;
  q.Komut = "ssl_durum";
  auto c = s.Ajan.Call(q);
  if (c.hata || !c.yanit) return b;
  std::string ad = "mail." + domain;
  auto it = c.yanit->SSL.find(ad);
  if (it != c.yanit->SSL.end() && it->second.Kapsar(ad)) b.Sunucu = ad;
  return b;
}

// The account is part of the query, so a mailbox of another account looks just like one that does
// not exist.
std::optional<mailboxRow> mailboxByID(Server& s, const Istek& r, int64_t hesap) {
  int64_t id = 0;
  if (!TamSayi(r.YolDegeri("kid"), id)) return std::nullopt;
  auto x = s.DB.QueryRow(std::string("SELECT ") + kKutuSutunlari +
                             " FROM mailboxes m JOIN sites s ON s.id = m.site_id WHERE m.id = ? AND s.account_id = ?",
                         id, hesap);
  if (!x) return std::nullopt;
  return scanMailbox(*x);
}

authedHandler mailboxPage(Server& s, kutuIslemi f) {
  // The handler keeps a reference to the server, which must therefore outlive it, and its own copy
  // of f. A failed query answers 500 and a missing mailbox 404, so f always gets a loaded row.
  return [&s, f](Yanit& w, Istek& r, auth::Session& se, auth::User& u) {
    std::optional<mailboxRow> k;
    try {
      k = mailboxByID(s, r, u.AccountID);
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("posta kutusu okunamadı: ") + e.what());
      w.Metin(500, "Posta kutusu okunamadı");
      return;
    }
    if (!k) {
      w.Metin(404, "404 page not found");
      return;
    }
    f(s, w, r, se, u, *k);
  };
}

}  // namespace web
