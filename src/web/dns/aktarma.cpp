// Reading a domain's records from the name server that serves it today, so a
// zone made now at Cloudflare starts with them and moving the name servers
// breaks neither the old site nor the old mail.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "metin/metin.h"
#include "web/dns/dns.h"

namespace web {

// The empty label stands for the domain itself; mevcutKayitlar appends "." and the domain to the
// others. A record at a name outside this list is found only when the caller passes that name in
// adlar.
const std::vector<std::string> yoklananAdlar = {
    "",     "www",  "mail",         "ftp",        "webmail",  "smtp",          "pop",         "pop3",
    "imap", "autodiscover", "autoconfig", "webdisk", "x._domainkey", "default._domainkey", "_dmarc"};

namespace {

std::string Noktasiz(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool altinda(const std::string& ad, const std::string& alan) {
  return ad == alan || metin::BitiyorMu(ad, "." + alan);
}

// The address's type and usual text form; nullopt for a text that is no
// address (a source's answer is not trusted to be one).
std::optional<std::pair<std::string, std::string>> Adres(const std::string& a) {
  in_addr v4{};
  in6_addr v6{};
  char buf[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) {
    if (!::inet_ntop(AF_INET, &v4, buf, sizeof buf)) return std::nullopt;
    return std::make_pair(std::string("A"), std::string(buf));
  }
  if (::inet_pton(AF_INET6, a.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    if (!::inet_ntop(AF_INET, &v4, buf, sizeof buf)) return std::nullopt;
    return std::make_pair(std::string("A"), std::string(buf));
  }
  if (!::inet_ntop(AF_INET6, &v6, buf, sizeof buf)) return std::nullopt;
  return std::make_pair(std::string("AAAA"), std::string(buf));
}

}  // namespace

// There are three outcomes: hata set on a failed lookup, kaynak set when there is a server to read
// from, and neither when the domain's name server already carries the CFNSSonek suffix.
authSonuc authResolver(Server& s, const metin::Baglam& b, const std::string& domain) {
  authSonuc o;
  std::vector<std::string> ns;
  // The lookups return an error text or nullopt, so a true result means failure. An empty answer
  // is not an error there and needs its own test.
  if (disCozucu().LookupNS(b, domain + ".", ns) || ns.empty()) {
    o.hata = domain + " için ad sunucusu bulunamadı";
    return o;
  }
  o.host = Noktasiz(ns.front());
  if (!s.CFNSSonek.empty() && metin::BitiyorMu(metin::Kucuk(o.host), metin::Kucuk(s.CFNSSonek))) return o;
  std::vector<std::string> adresler;
  if (disCozucu().LookupHost(b, o.host + ".", adresler) || adresler.empty()) {
    o.hata = o.host + " çözülemedi";
    return o;
  }
  // LookupHost puts IPv4 addresses first, so an IPv6 address is used here only when no IPv4 one
  // was found.
  o.kaynak = std::make_shared<Cozucu>(adresler.front(), 53);
  return o;
}

// A failed lookup is skipped and not reported, so the result can be partial.
std::vector<cloudflare::Record> mevcutKayitlar(const metin::Baglam& b, kayitKaynagi& k, const std::string& apex,
                                               const std::vector<std::string>& adlar) {
  std::vector<std::string> yoklanacak;
  std::set<std::string> gorulen;
  auto ekle = [&](const std::string& ad) {
    // The set only filters repeats; the vector keeps the order in which names were added.
    if (gorulen.insert(ad).second) yoklanacak.push_back(ad);
  };
  for (auto& l : yoklananAdlar) ekle(l.empty() ? apex : l + "." + apex);
  for (auto& a : adlar)
    if (altinda(a, apex)) ekle(a);

  std::vector<cloudflare::Record> o;
  auto kayit = [&](const std::string& tur, const std::string& ad, const std::string& icerik) {
    cloudflare::Record r;
    r.Type = tur;
    r.Name = ad;
    r.Content = icerik;
    o.push_back(std::move(r));
    // The pointer holds only until the next push_back, which may move the records. The MX branch
    // uses it at once to set the priority.
    return &o.back();
  };
  for (auto& ad : yoklanacak) {
    // Each name has its own limit: one that hangs does not starve the rest.
    auto nb = b.Sinirla(kAdBasinaSure);
    std::string sorgu = ad + ".";
    std::string hedef;
    if (!k.LookupCNAME(nb, sorgu, hedef)) {
      hedef = Noktasiz(hedef);
      // An alias that points at its own name is ignored, and the other types are then asked for as
      // usual.
      if (!hedef.empty() && metin::Kucuk(hedef) != metin::Kucuk(ad)) {
        kayit("CNAME", ad, hedef);
        // DNS allows no other data beside a CNAME. Asking on could return the target's addresses
        // and store them as this name's own records.
        continue;
      }
    }
    std::vector<std::string> adresler;
    if (!k.LookupIPAddr(nb, sorgu, adresler))
      for (auto& a : adresler)
        if (auto x = Adres(a)) kayit(x->first, ad, x->second);
    std::vector<std::string> txt;
    if (!k.LookupTXT(nb, sorgu, txt))
      for (auto& t : txt) kayit("TXT", ad, t);
    if (ad == apex) {
      std::vector<mxCevap> mx;
      // A host of "." (a domain that accepts no mail) is empty once its dot is removed and gives
      // no record.
      if (!k.LookupMX(nb, sorgu, mx))
        for (auto& m : mx)
          if (!Noktasiz(m.Host).empty()) kayit("MX", ad, Noktasiz(m.Host))->Priority = m.Pref;
    }
  }
  std::stable_sort(o.begin(), o.end(), [](const cloudflare::Record& x, const cloudflare::Record& y) {
    if (x.Name != y.Name) return x.Name < y.Name;
    return x.Type + x.Content < y.Type + y.Content;
  });
  return o;
}

}  // namespace web
