/*
 * Lists the DNS records a mail domain should have and compares one of them at a time with what a
 * lookup returns. beklenenKayitlar supplies the records with their wanted values, and denetle then
 * takes each by reference and writes the verdict into it. MX answers are compared by host name;
 * TXT answers are first narrowed to those of the same kind and then judged by rules for SPF, DMARC
 * or DKIM.
 */
#include "web/posta/dns_kayit.h"

#include <cctype>

#include "metin/metin.h"
#include "web/dns/dns.h"

namespace web {

std::vector<dnsKaydi> beklenenKayitlar(const std::string& sunucu, const std::string& dkim) {
  std::vector<dnsKaydi> l;
  l.push_back({"MX", "@", sunucu, "", 10, "Alan adının postası bu sunucuya gelir.", "", {}});
  l.push_back({"TXT", "@", kSPFDegeri, "", 0, "SPF: alan adı adına sadece posta sunucusu (MX) gönderebilir.", "", {}});
  if (!dkim.empty())
    l.push_back({"TXT", "posta._domainkey", dkim, "", 0, "DKIM: giden postaların imzasını doğrulayan anahtar.", "", {}});
  l.push_back({"TXT", "_dmarc", kDMARCDegeri, "", 0,
               "DMARC: SPF/DKIM tutmazsa alıcının ne yapacağı. Birkaç hafta sorunsuz çalışınca p=quarantine yapılır.",
               "",
               {}});
  return l;
}

namespace {

bool Bosluk(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of white space as one blank, trimmed.
std::string Sikistir(std::string_view s) {
  // A blank is written only when the next visible character arrives, so a run of any length leaves
  // one: "a \t b" becomes "a b".
  std::string o;
  bool bosluk = false;
  for (unsigned char c : metin::Kirp(s)) {
    if (Bosluk(c)) {
      bosluk = true;
      continue;
    }
    if (bosluk && !o.empty()) o += ' ';
    bosluk = false;
    o += char(c);
  }
  return o;
}

std::vector<std::string> Kelimeler(const std::string& s) {
  std::vector<std::string> l;
  std::string k;
  for (unsigned char c : s) {
    if (Bosluk(c)) {
      if (!k.empty()) l.push_back(k);
      k.clear();
    } else {
      k += char(c);
    }
  }
  if (!k.empty()) l.push_back(k);
  return l;
}

}  // namespace

std::string pubKey(const std::string& kayit) {
  // "v=DKIM1; k=rsa; p=AB CD" gives "ABCD". Long keys may be published with blanks inside, and
  // removing them on both sides keeps the comparison in denetle about the key alone.
  for (auto& parca : metin::Bol(kayit, ';')) {
    std::string p(metin::Kirp(parca));
    if (metin::BasliyorMu(p, "p=")) {
      std::string o;
      for (char c : p.substr(2))
        if (c != ' ') o += c;
      return o;
    }
  }
  return {};
}

void denetle(const metin::Baglam& b, dnsLookup& kaynak, const std::string& domain, const std::string& sunucu,
             dnsKaydi& k) {
  k.Tam = k.Ad == "@" ? domain : k.Ad + "." + domain;
  k.Durum = "eksik";
  k.Mevcut.clear();
  if (k.Tur == "MX") {
    std::vector<mxCevap> cevap;
    if (kaynak.LookupMX(b, k.Tam, cevap)) cevap.clear();
    std::string beklenen = metin::Kucuk(sunucu);
    for (auto& m : cevap) {
      std::string h = metin::Kucuk(m.Host);
      // DNS answers may end in the root dot, which the configured server name need not have.
      if (!h.empty() && h.back() == '.') h.pop_back();
      k.Mevcut.push_back(h);
      if (!beklenen.empty() && h == beklenen) k.Durum = "ok";
    }
    if (k.Durum != "ok" && !cevap.empty()) k.Durum = "farkli";
    return;
  }
  // The text before the first ";" tells the kind of record, "v=DMARC1" for instance. The SPF value
  // has no ";" and would be taken whole, so it is cut to its version tag on the next line;
  // otherwise only an identical policy would be found.
  std::string on = k.Deger.substr(0, k.Deger.find(';'));
  if (metin::BasliyorMu(k.Deger, "v=spf1")) on = "v=spf1";
  std::string on_kucuk = metin::Kucuk(on);
  std::vector<std::string> cevap;
  if (kaynak.LookupTXT(b, k.Tam, cevap)) cevap.clear();
  for (auto& t : cevap)
    if (metin::BasliyorMu(metin::Kucuk(metin::Kirp(t)), on_kucuk)) k.Mevcut.push_back(t);
  if (k.Mevcut.empty()) return;
  k.Durum = "farkli";
  if (k.Mevcut.size() > 1) return;  // two SPF, DKIM or DMARC records at one name are never right
  std::string metin_ = Sikistir(k.Mevcut.front());
  if (on == "v=spf1") {
    std::string sunucu_k = metin::Kucuk(sunucu);
    bool mx = false, hepsi = false;
    for (auto& w : Kelimeler(metin::Kucuk(metin_))) {
      if (w == "mx" || w == "+mx" || w == "a:" + sunucu_k) mx = true;
      if (w == "+all") hepsi = true;
    }
    if (mx && !hepsi) k.Durum = "ok";
  } else if (on == "v=DMARC1") {
    k.Durum = "ok";
  } else {
    std::string p = pubKey(metin_);
    if (!p.empty() && p == pubKey(k.Deger)) k.Durum = "ok";
  }
}

}  // namespace web
