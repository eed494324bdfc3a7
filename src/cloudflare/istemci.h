#pragma once
// The panel's Cloudflare API v4 client: one authenticated JSON call per
// operation, the answer envelope turned into Turkish errors, and the zone and
// record operations the DNS features combine.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metin/baglam.h"
#include "metin/json.h"

namespace cloudflare {

using json = metin::json;
// An error text shown to the user unchanged; nullopt means success.
using Hata = std::optional<std::string>;

inline constexpr const char* kTabanURL = "https://api.cloudflare.com/client/v4";
inline constexpr size_t kCevapSiniri = 4u << 20;  // bytes of an answer that are read
inline constexpr auto kCagriSuresi = std::chrono::seconds(20);

struct Zone {
  std::string ID;
  std::string Name;
  std::string Status;  // "active" once the registrar points at Cloudflare
  std::vector<std::string> NameServers;
};

struct Record {
  std::string ID;
  std::string Type;
  std::string Name;
  std::string Content;
  int64_t TTL = 0;  // 1: automatic
  std::optional<bool> Proxied;
  std::optional<int64_t> Priority;
};

// The record's JSON in field order, ID left out when empty.
json RecordJSON(const Record& r);
// Tolerant reading: unknown keys ignored, missing or null keys empty. A value
// of the wrong type throws (the decoder's error).
Record RecordOku(const json& j);
Zone ZoneOku(const json& j);

// The record as it is written: TTL 0 -> 1, the proxy off for A/AAAA/CNAME,
// TXT content quoted.
Record prep(Record r);
// The value as quoted TXT content: pieces of 255 bytes in double quotes,
// joined by one space; a value holding '"' or '\' goes out unchanged.
std::string TXTContent(const std::string& deger);
// Whether stored TXT content is quoted.
bool TXTQuoted(const std::string& icerik);
// The plain value of stored TXT content (the pieces joined again).
std::string TXTValue(const std::string& icerik);

// The registrable domain of a name by the public-suffix list; the list's
// error text when the name has none.
struct Apex {
  std::string alan;
  Hata hata;
};
Apex ApexOf(const std::string& ad);

class Client {
 public:
  // A client with the built-in base address and the 20-second limit.
  static Client New(std::string token);

  std::string Token;
  std::string BaseURL = kTabanURL;  // no trailing slash
  std::chrono::milliseconds Sure = kCagriSuresi;
  // A PEM file of extra trusted roots (tests only); empty: the system store.
  std::string CAFile;

  // One call: the body (when given) as JSON, the envelope read, the result
  // handed back through `sonuc` on success.
  Hata do_(const metin::Baglam& b, const std::string& yontem, const std::string& yol, const json* govde,
           json* sonuc) const;

  Hata Verify(const metin::Baglam& b) const;
  Hata zoneByName(const metin::Baglam& b, const std::string& ad, std::optional<Zone>& out) const;
  Hata FindZone(const metin::Baglam& b, const std::string& host, std::optional<Zone>& out) const;
  Hata CreateZone(const metin::Baglam& b, const std::string& ad, Zone& out) const;
  Hata Zones(const metin::Baglam& b, std::vector<Zone>& out) const;
  Hata Records(const metin::Baglam& b, const std::string& zone, const std::string& tur, const std::string& ad,
               std::vector<Record>& out) const;
  Hata AllRecords(const metin::Baglam& b, const std::string& zone, std::vector<Record>& out) const;
  Hata CreateRecord(const metin::Baglam& b, const std::string& zone, const Record& r) const;
  Hata UpdateRecord(const metin::Baglam& b, const std::string& zone, const std::string& id, const Record& r) const;
  Hata DeleteRecord(const metin::Baglam& b, const std::string& zone, const std::string& id) const;

  // ---- Operations made of several calls. Each returns the change lines made
  // so far, also when it ends with an error (earlier changes stay). ----

  struct Degisim {
    std::vector<std::string> satirlar;
    // Records left out on purpose, each with the reason ("TXT a.example: ...").
    std::vector<std::string> atlanan;
    Hata hata;
  };
  // Makes addr the name's only address: one A record, proxy off.
  Degisim PointA(const metin::Baglam& b, const Zone& z, const std::string& ad, const std::string& adres) const;
  // Whether the name's records send it only to addr; its A contents and
  // "TYPE content" of its AAAA/CNAME records in API order.
  struct Gosterim {
    bool burada = false;
    std::vector<std::string> degerler;
    Hata hata;
  };
  Gosterim PointsHere(const metin::Baglam& b, const Zone& z, const std::string& ad, const std::string& adres) const;
  Degisim ApplyMail(const metin::Baglam& b, const Zone& z, const std::string& domain, const std::string& host,
                    const std::string& spf, const std::string& dkim, const std::string& dmarc) const;
  Degisim upsertTXT(const metin::Baglam& b, const Zone& z, const std::string& ad, const std::string& onek, bool tam,
                    const std::string& deger) const;
  // Copies the records the zone lacks; run again it adds only what is still
  // missing. A record whose name or content is not UTF-8 cannot travel in the
  // API's JSON and is left out (named in atlanan). An address of a name is not
  // copied when the zone already sends that name somewhere the source does
  // not (pointed here, or set by hand).
  Degisim ImportRecords(const metin::Baglam& b, const Zone& z, const std::vector<Record>& kayitlar) const;
};

}  // namespace cloudflare
