#pragma once
// The mail DNS records a mail domain of this server needs (MX, SPF, DKIM,
// DMARC) and the check of one such record against public DNS.
#include <cstdint>
#include <string>
#include <vector>

#include "metin/baglam.h"

namespace web {

class dnsLookup;

struct dnsKaydi {
  std::string Tur;  // MX or TXT
  std::string Ad;   // relative to the domain; "@" for the domain itself
  std::string Deger;
  std::string Tam;  // full name, set by denetle
  int64_t Oncelik = 0;
  std::string Aciklama;
  std::string Durum;                // ok, farkli, eksik (set by denetle)
  std::vector<std::string> Mevcut;  // what public DNS holds (set by denetle)
};

inline constexpr const char* kSPFDegeri = "v=spf1 mx ~all";
inline constexpr const char* kDMARCDegeri = "v=DMARC1; p=none; adkim=r; aspf=r";

// MX, SPF, DKIM (only with a DKIM value) and DMARC, in that order.
std::vector<dnsKaydi> beklenenKayitlar(const std::string& sunucu, const std::string& dkim);

// Fills Tam, Durum and Mevcut of the record from the lookup source; touches
// nothing else, so calls on different records may run at once. A failed
// lookup counts as no answer.
void denetle(const metin::Baglam& b, dnsLookup& kaynak, const std::string& domain, const std::string& sunucu,
             dnsKaydi& k);

// The key (p=) of a DKIM record with its blanks removed; empty without one.
std::string pubKey(const std::string& kayit);

}  // namespace web
