// The DNS template planner: from a zone's records and what the site needs, the
// records the template wants with their state, the records proposed for
// deletion (some ticked in advance) and the ones left alone, each with its
// reason. Pure: the page and the apply gather everything it reads.
#include <map>
#include <set>

#include "ajanproto/kurallar.h"
#include "db/db.h"
#include "metin/metin.h"
#include "web/dns/kalip.h"
#include "web/posta/posta_dns.h"

namespace web {

namespace {

using cloudflare::Record;

const std::vector<std::string> kPostaEtiketleri = {"mail", "smtp", "pop", "imap"};
const std::vector<std::string> eskiPanelAdlari = {"ftp",        "webmail",     "cpanel",     "whm",
                                                  "webdisk",    "autodiscover", "autoconfig", "cpcalendars",
                                                  "cpcontacts", "localhost"};

constexpr const char* kPostaYok =
    "Posta bu sunucuda değil (panelde posta kutusu yok). Posta başka yerdeyse (Gmail, Yandex, eski sunucu) "
    "silmeyin.";

bool altinda(const std::string& ad, const std::string& alan) {
  return ad == alan || metin::BitiyorMu(ad, "." + alan);
}

bool icinde(const std::vector<std::string>& l, const std::string& x) {
  for (auto& y : l)
    if (y == x) return true;
  return false;
}

// The three types that decide where a name leads. They are treated as one group because any of
// them can compete with the A record the template wants.
bool adresKaydi(const std::string& tur) { return tur == "A" || tur == "AAAA" || tur == "CNAME"; }

// Conflicts win over a match: a correct record with a wrong one beside it is still "duzeltilecek".
// Without conflicts the row is "var" or "yazilacak".
std::string durum(bool eslesme, const std::vector<std::string>& mevcut) {
  if (!mevcut.empty()) return "duzeltilecek";
  return eslesme ? "var" : "yazilacak";
}

}  // namespace

// Makes "Mail.Ornek.com." equal to "mail.ornek.com": case and one final dot do not count.
bool ayniAd(const std::string& a, const std::string& b) {
  auto n = [](std::string s) {
    if (!s.empty() && s.back() == '.') s.pop_back();
    return metin::Kucuk(s);
  };
  return n(a) == n(b);
}

// kayitlar must hold the records of this one name, because the names are not checked here.
kalipSatiri aSatiri(const std::string& ad, const std::string& adres, const std::vector<Record>& kayitlar) {
  kalipSatiri k{"A", ad, adres, "", {}};
  bool eslesme = false;
  for (auto& r : kayitlar) {
    if (!adresKaydi(r.Type)) continue;
    // Only the first correct A record counts as the match. A second identical one, or any AAAA or
    // CNAME, goes to Mevcut and makes the row "duzeltilecek".
    if (!eslesme && r.Type == "A" && r.Content == adres) {
      eslesme = true;
      continue;
    }
    k.Mevcut.push_back(r.Type + " " + r.Content);
  }
  k.Durum = durum(eslesme, k.Mevcut);
  return k;
}

kalipSatiri mxSatiri(const std::string& domain, const std::string& host, const std::vector<Record>& kayitlar) {
  kalipSatiri k{"MX", domain, host + " (öncelik 10)", "", {}};
  bool eslesme = false;
  for (auto& r : kayitlar) {
    if (r.Type != "MX") continue;
    // As with addresses, the first matching host is the match, and each further MX, even a repeat
    // of it, is listed as a conflict.
    if (!eslesme && ayniAd(r.Content, host)) {
      eslesme = true;
      continue;
    }
    k.Mevcut.push_back(r.Content);
  }
  k.Durum = durum(eslesme, k.Mevcut);
  return k;
}

// onek picks which TXT values at the name belong to this row, so a verification text beside an SPF
// value is ignored. With tam the value must equal deger; without it a single value with the prefix
// is accepted as it stands.
kalipSatiri txtSatiri(const std::string& ad, const std::string& onek, const std::string& deger,
                      const std::vector<Record>& kayitlar, bool tam) {
  kalipSatiri k{"TXT", ad, deger, "yazilacak", {}};
  std::string kucuk_onek = metin::Kucuk(onek);
  std::vector<std::string> degerler;
  const Record* tek = nullptr;
  for (auto& r : kayitlar) {
    if (r.Type != "TXT") continue;
    std::string v = cloudflare::TXTValue(r.Content);
    if (!metin::BasliyorMu(metin::Kucuk(v), kucuk_onek)) continue;
    degerler.push_back(v);
    // Points into the caller's vector and is read only when exactly one value matched, so it is
    // then that value's record.
    tek = &r;
  }
  if (degerler.size() == 1 && (!tam || degerler[0] == deger)) {
    k.Durum = "var";
    // The row shows the value found, not the template's default, because the existing one is kept.
    if (!tam) k.Deger = degerler[0];
    if (!cloudflare::TXTQuoted(tek->Content)) {
      k.Durum = "duzeltilecek";
      k.Mevcut = {"tırnaksız (Cloudflare uyarı gösteriyor; değer aynı kalır)"};
    }
  } else if (!degerler.empty()) {
    // Reached with two or more values, or with one that differs under tam. Two SPF values are
    // therefore a conflict even when one of them is right.
    k.Durum = "duzeltilecek";
    k.Mevcut = std::move(degerler);
  }
  return k;
}

// The template rows come first, since the names they cover decide which address records the later
// loop skips. Then the old addresses are collected, and last each record is sorted by the first
// rule that fits. The order of those rules is part of the result.
kalipPlan kalipPlanla(const std::vector<Record>& kayitlar, const std::string& domain,
                      const std::vector<std::string>& altAdlar, const std::string& sunucuIP,
                      const std::string& postaSunucu, const std::string& dkim, bool posta,
                      const std::vector<std::string>& digerSiteler, const std::vector<std::string>& panelAdlari) {
  kalipPlan p;
  p.Posta = posta;

  // Keys are lower case, so at() finds a name only when it is asked for in lower case.
  std::map<std::string, std::vector<Record>> dizin;
  for (auto& r : kayitlar) dizin[metin::Kucuk(r.Name)].push_back(r);
  // at() returns a reference, so the empty result has to outlive the call.
  static const std::vector<Record> bos;
  auto at = [&](const std::string& ad) -> const std::vector<Record>& {
    auto it = dizin.find(ad);
    return it == dizin.end() ? bos : it->second;
  };

  std::vector<std::string> siteAdlari = ajanproto::SiteAdlari(domain, altAdlar);
  std::vector<std::string> adresAdlari;
  auto adresEkle = [&](const std::string& ad) {
    if (!icinde(adresAdlari, ad)) adresAdlari.push_back(ad);
  };
  for (auto& a : siteAdlari) adresEkle(a);
  if (posta) {
    // mail is wanted whenever mail is hosted here; smtp, pop and imap get a row only if the zone
    // already has a record at that name.
    adresEkle("mail." + domain);
    for (const char* l : {"smtp", "pop", "imap"})
      if (dizin.count(std::string(l) + "." + domain)) adresEkle(std::string(l) + "." + domain);
  }

  for (auto& ad : adresAdlari) p.Kalip.push_back(aSatiri(ad, sunucuIP, at(ad)));
  if (posta) {
    auto pk = postaKayitlari(postaSunucu, dkim);
    p.Kalip.push_back(mxSatiri(domain, pk.MX, at(domain)));
    p.Kalip.push_back(txtSatiri(domain, "v=spf1", pk.SPF, at(domain), true));
    // Without a key there is no DKIM value to publish, so the row is left out.
    if (!dkim.empty()) {
      std::string ad = "posta._domainkey." + domain;
      p.Kalip.push_back(txtSatiri(ad, "v=DKIM1", pk.DKIM, at(ad), true));
    }
    std::string ad = "_dmarc." + domain;
    // The final false accepts an existing DMARC policy, so one the administrator chose is not
    // replaced by the template's.
    p.Kalip.push_back(txtSatiri(ad, "v=DMARC1", pk.DMARC, at(ad), false));
  }

  // Addresses the site's names (and the usual names of an old hosting panel)
  // had before: other names still pointing there are the old host's leftovers.
  std::set<std::string> eskiAdresler;
  auto eskiTopla = [&](const std::string& ad) {
    for (auto& r : at(ad))
      if ((r.Type == "A" || r.Type == "AAAA") && r.Content != sunucuIP) eskiAdresler.insert(r.Content);
  };
  for (auto& a : siteAdlari) eskiTopla(a);
  for (auto& l : eskiPanelAdlari) eskiTopla(l + "." + domain);

  auto sil = [&](const Record& r, bool secili, std::string neden) {
    p.Sil.push_back({r, std::move(neden), secili});
  };
  auto koru = [&](const Record& r, std::string neden) { p.Korunan.push_back({r, std::move(neden)}); };

  for (auto& r : kayitlar) {
    std::string n = metin::Kucuk(r.Name);
    if (!altinda(n, domain)) continue;
    const std::string* diger = nullptr;
    // The first other site that covers the name wins. This runs before the deletion rules, so a
    // subdomain that is a site of its own is kept whatever its records hold.
    for (auto& d : digerSiteler)
      if (!diger && altinda(n, d)) diger = &d;
    if (diger) {
      koru(r, "Ayrı bir site: " + *diger);
      continue;
    }
    if (icinde(panelAdlari, n)) {
      koru(r, "Sunucunun kendi adı");
      continue;
    }
    // ftp.ornek.com has 13 characters and ornek.com has 9, so 13 - 9 - 1 = 3 leaves "ftp". The
    // domain itself keeps its full name and so matches none of the label lists.
    std::string etiket = n == domain ? n : n.substr(0, n.size() - domain.size() - 1);
    bool adres = adresKaydi(r.Type);
    // These names have a template row, and aSatiri already lists their wrong records there.
    if (adres && icinde(adresAdlari, n)) continue;
    // Has to come before the old panel rule, or an ftp record that points here would be ticked for
    // deletion.
    if (r.Type == "A" && r.Content == sunucuIP) {
      koru(r, "Bu sunucuyu gösteriyor");
      continue;
    }
    // Proposed but not ticked, since the mail may be hosted elsewhere. This precedes the leftover
    // rule, which would tick a mail name that shares the site's old address.
    if (adres && !posta && icinde(kPostaEtiketleri, etiket)) {
      sil(r, false, kPostaYok);
      continue;
    }
    // Ticked for a usual old panel label or for a collected old address. The set holds only A and
    // AAAA contents, so a CNAME gets here by its label.
    if (adres && (icinde(eskiPanelAdlari, etiket) || eskiAdresler.count(r.Content))) {
      sil(r, true, "Eski sunucudan kalma (" + r.Content + ")");
      continue;
    }
    if (adres) {
      sil(r, false, "Başka bir hizmeti gösteriyor olabilir (" + r.Content + "); emin değilseniz silmeyin.");
      continue;
    }
    std::string deger = r.Type == "TXT" ? metin::Kucuk(cloudflare::TXTValue(r.Content)) : "";
    bool postaKaydi = (r.Type == "MX" && n == domain) ||
                      (r.Type == "TXT" && n == domain && metin::BasliyorMu(deger, "v=spf1")) ||
                      (r.Type == "TXT" && n == "_dmarc." + domain && metin::BasliyorMu(deger, "v=dmarc1")) ||
                      (r.Type == "TXT" && n == "posta._domainkey." + domain && metin::BasliyorMu(deger, "v=dkim1"));
    if (postaKaydi) {
      // With mail hosted here, these records belong to the MX and TXT rows above and are not
      // listed again. Otherwise they are offered without a tick.
      if (!posta) sil(r, false, kPostaYok);
      continue;
    }
    // The DKIM key at posta._domainkey was handled just above, so what remains are keys under
    // other selectors, for example default._domainkey.ornek.com.
    if (r.Type == "TXT" && n.find("._domainkey.") != std::string::npos) {
      if (posta) sil(r, true, "Eski DKIM anahtarı; bu sunucu posta._domainkey anahtarıyla imzalar.");
      else sil(r, false, kPostaYok);
      continue;
    }
    // The prefixes also cover the encrypted variants: _imap matches _imaps and _pop3 matches
    // _pop3s.
    if (r.Type == "SRV" && (metin::BasliyorMu(n, "_autodiscover.") || metin::BasliyorMu(n, "_imap") ||
                            metin::BasliyorMu(n, "_pop3") || metin::BasliyorMu(n, "_submission"))) {
      if (posta) sil(r, true, "Eski posta sunucusunun otomatik ayar kaydı.");
      else sil(r, false, kPostaYok);
      continue;
    }
    if (r.Type == "CAA") {
      if (metin::Kucuk(r.Content).find(kLetsEncryptCAA) != std::string::npos)
        koru(r, "Let's Encrypt'e izin veriyor");
      else
        sil(r, true, "Let's Encrypt'e izin vermiyor; bu sunucu SSL sertifikası alamaz.");
      continue;
    }
    if (r.Type == "TXT") {
      sil(r, false, "Doğrulama kaydı olabilir (Google, Facebook vb.); emin değilseniz silmeyin.");
      continue;
    }
    sil(r, false, "Tanınmayan kayıt; emin değilseniz silmeyin.");
  }
  return p;
}

// Mailboxes and forwards both count, so a site that only forwards mail has mail here. A failed
// query gives false, the same as a site without mail.
bool sitePostaVar(Server& s, int64_t site) {
  try {
    auto r = s.DB.QueryRow(
        "SELECT (SELECT COUNT(*) FROM mailboxes WHERE site_id = ?) + (SELECT COUNT(*) FROM mail_forwards WHERE "
        "site_id = ?)",
        site, site);
    return r && r->Int(0) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace web
