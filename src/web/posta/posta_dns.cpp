// The mail records of a domain: the expected values, the comparison with
// public DNS, and the write at Cloudflare with the mail host names.
#include "web/posta/posta_dns.h"

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/server.h"

namespace web {

// Works out the mail records a domain should have, finds the domains they apply to, and writes
// them at Cloudflare. postaDNSYaz ties it together: it gets the DKIM value from the agent through
// dkimFor, has postaKayitlari sort the expected rows into four named values, applies them, then
// points the host names. The sort tests the MX type before the names, so an MX row named "@" would
// not land in SPF.
postaDegerleri postaKayitlari(const std::string& sunucu, const std::string& dkim) {
  postaDegerleri d;
  for (auto& k : beklenenKayitlar(sunucu, dkim)) {
    if (k.Tur == "MX") d.MX = k.Deger;
    else if (k.Ad == "@") d.SPF = k.Deger;
    else if (k.Ad == "_dmarc") d.DMARC = k.Deger;
    else d.DKIM = k.Deger;
  }
  return d;
}

std::string dkimFor(Server& s, const std::string& domain) {
  ajanproto::Request q;
  q.Komut = "posta_durum";
  auto c = s.Ajan.Call(q);
  if (c.hata || !c.yanit || !c.yanit->PostaDurum) return "";
  auto& m = c.yanit->PostaDurum->DKIM;
  auto it = m.find(domain);
  return it == m.end() ? "" : it->second;
}

std::optional<std::string> postaDomains(Server& s, int64_t hesap, std::vector<std::string>& out) {
  out.clear();
  try {
    // EXISTS yields a site once however many mailboxes or forwards it has, and GROUP BY folds
    // sites that share a domain.
    s.DB.Her(
        "SELECT s.domain FROM sites s WHERE s.account_id = ? AND (EXISTS (SELECT 1 FROM mailboxes m WHERE "
        "m.site_id = s.id) OR EXISTS (SELECT 1 FROM mail_forwards f WHERE f.site_id = s.id)) "
        "GROUP BY s.domain ORDER BY s.domain",
        [&](const db::Sutunlar& c) { out.emplace_back(c.Metin(0)); }, hesap);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::vector<std::string> postaAdlari(const std::string& domain) {
  return {"mail." + domain, "smtp." + domain, "pop." + domain, "imap." + domain};
}

cloudflare::Client::Degisim postaDNSYaz(Server& s, const metin::Baglam& b, const cloudflare::Client& c,
                                        const cloudflare::Zone& z, const std::string& domain) {
  cloudflare::Client::Degisim d;
  const std::string sunucu = s.Posta.Sunucu;
  if (metin::Kirp(sunucu).empty()) {
    d.hata = kPostaSunucusuYok;
    return d;
  }
  auto deger = postaKayitlari(sunucu, dkimFor(s, domain));
  d = c.ApplyMail(b, z, domain, deger.MX, deger.SPF, deger.DKIM, deger.DMARC);
  if (d.hata || s.SunucuIP.empty()) return d;
  for (auto& ad : postaAdlari(domain)) {
    // "mail." goes to PointA unconditionally; "smtp.", "pop." and "imap." do only when Cloudflare
    // already has a record of that name. A failed lookup skips the name as well.
    if (ad != "mail." + domain) {
      std::vector<cloudflare::Record> var;
      if (c.Records(b, z.ID, "", ad, var) || var.empty()) continue;
    }
    auto p = c.PointA(b, z, ad, s.SunucuIP);
    d.satirlar.insert(d.satirlar.end(), p.satirlar.begin(), p.satirlar.end());
    if (p.hata) {
      d.hata = p.hata;
      return d;
    }
  }
  // Reached only after every PointA call made has succeeded; with no server IP the function has
  // already returned.
  if (s.OtoSSL) s.OtoSSL->kick();
  return d;
}

}  // namespace web
