#include "ajanproto/mesaj.h"

#include <charconv>
#include <sstream>

#include "metin/hata.h"

namespace ajanproto {

using metin::Koy;

void to_json(json& j, const Request& v) {
  j = json::object();
  Koy(j, "komut", v.Komut, false);
  Koy(j, "kimlik", v.Kimlik, true);
  Koy(j, "gonderim", v.Gonderim, true);
  Koy(j, "site_id", v.SiteID, true);
  Koy(j, "domain", v.Domain, true);
  Koy(j, "php", v.PHP, true);
  Koy(j, "db_ek", v.DBEk, true);
  Koy(j, "yol", v.Yol, true);
  Koy(j, "ad", v.Ad, true);
  Koy(j, "adlar", v.Adlar, true);
  Koy(j, "gecici", v.Gecici, true);
  Koy(j, "icerik", v.Icerik, true);
  Koy(j, "mod", v.Mod, true);
  Koy(j, "yeni", v.Yeni, true);
  Koy(j, "uzerine", v.Uzerine, true);
  Koy(j, "yedek_id", v.YedekID, true);
  Koy(j, "kapsam", v.Kapsam, true);
  Koy(j, "once_yedek", v.OnceYedek, true);
  Koy(j, "gunluk", v.Gunluk, true);
  Koy(j, "ayar", v.Ayar, true);
  Koy(j, "posta", v.Posta, true);
  Koy(j, "kaynak", v.Kaynak, true);
  Koy(j, "gun", v.Gun, true);
  Koy(j, "cronlar", v.Cronlar, true);
}

void from_json(const json& j, Request& v) {
  NesneOlmali(j);
  JAl(j, "komut", v.Komut);
  JAl(j, "kimlik", v.Kimlik);
  JAl(j, "gonderim", v.Gonderim);
  JAl(j, "site_id", v.SiteID);
  JAl(j, "domain", v.Domain);
  JAl(j, "php", v.PHP);
  JAl(j, "db_ek", v.DBEk);
  JAl(j, "yol", v.Yol);
  JAl(j, "ad", v.Ad);
  JAl(j, "adlar", v.Adlar);
  JAl(j, "gecici", v.Gecici);
  JAl(j, "icerik", v.Icerik);
  JAl(j, "mod", v.Mod);
  JAl(j, "yeni", v.Yeni);
  JAl(j, "uzerine", v.Uzerine);
  JAl(j, "yedek_id", v.YedekID);
  JAl(j, "kapsam", v.Kapsam);
  JAl(j, "once_yedek", v.OnceYedek);
  JAl(j, "gunluk", v.Gunluk);
  JAl(j, "ayar", v.Ayar);
  JAl(j, "posta", v.Posta);
  JAl(j, "kaynak", v.Kaynak);
  JAl(j, "gun", v.Gun);
  JAl(j, "cronlar", v.Cronlar);
}

namespace {

// The fields before "dosyalar" and those after it: Kodla writes a file list
// between the two halves without a tree of its own.
void CevapBasi(json& j, const Response& v) {
  Koy(j, "ok", v.OK, false);
  Koy(j, "hata", v.Hata, true);
  Koy(j, "php_surumleri", v.PHPSurumleri, true);
  Koy(j, "http_port", v.HTTPPort, true);
  Koy(j, "https_port", v.HTTPSPort, true);
  Koy(j, "db_adi", v.DBAdi, true);
  Koy(j, "parola", v.Parola, true);
  Koy(j, "site_disk", v.SiteDisk, true);
  Koy(j, "db_boyut", v.DBBoyut, true);
  Koy(j, "istatistik", v.Istatistik, true);
}
void CevapSonu(json& j, const Response& v) {
  Koy(j, "icerik", v.Icerik, true);
  Koy(j, "gecici", v.Gecici, true);
  Koy(j, "mesaj", v.Mesaj, true);
  Koy(j, "yedek", v.Yedek, true);
  Koy(j, "ssl", v.SSL, true);
  Koy(j, "posta_durum", v.PostaDurum, true);
  Koy(j, "kaynak", v.Kaynak, true);
  Koy(j, "gonderim_durum", v.GonderimDurum, true);
  Koy(j, "wp", v.WP, true);
  Koy(j, "zaman", v.Zaman, true);
  Koy(j, "app", v.App, true);
  Koy(j, "node_surumleri", v.NodeSurumleri, true);
  Koy(j, "py_surumleri", v.PySurumleri, true);
  Koy(j, "guncelleme", v.Guncelleme, true);
}

}  // namespace

void to_json(json& j, const Response& v) {
  j = json::object();
  CevapBasi(j, v);
  Koy(j, "dosyalar", v.Dosyalar, true);
  CevapSonu(j, v);
}

void from_json(const json& j, Response& v) {
  NesneOlmali(j);
  JAl(j, "ok", v.OK);
  JAl(j, "hata", v.Hata);
  JAl(j, "php_surumleri", v.PHPSurumleri);
  JAl(j, "http_port", v.HTTPPort);
  JAl(j, "https_port", v.HTTPSPort);
  JAl(j, "db_adi", v.DBAdi);
  JAl(j, "parola", v.Parola);
  JAl(j, "site_disk", v.SiteDisk);
  JAl(j, "db_boyut", v.DBBoyut);
  JAl(j, "istatistik", v.Istatistik);
  JAl(j, "dosyalar", v.Dosyalar);
  JAl(j, "icerik", v.Icerik);
  JAl(j, "gecici", v.Gecici);
  JAl(j, "mesaj", v.Mesaj);
  JAl(j, "yedek", v.Yedek);
  JAl(j, "ssl", v.SSL);
  JAl(j, "posta_durum", v.PostaDurum);
  JAl(j, "kaynak", v.Kaynak);
  JAl(j, "gonderim_durum", v.GonderimDurum);
  JAl(j, "wp", v.WP);
  JAl(j, "zaman", v.Zaman);
  JAl(j, "app", v.App);
  JAl(j, "node_surumleri", v.NodeSurumleri);
  JAl(j, "py_surumleri", v.PySurumleri);
  JAl(j, "guncelleme", v.Guncelleme);
}

std::string Kodla(const Request& r) {
  json j;
  to_json(j, r);
  return metin::JSONYaz(j);
}

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) without control characters, quotes or backslashes: the library
// writes such a text as it is.
bool DuzMetin(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  auto devam = [&](size_t k, unsigned char alt = 0x80, unsigned char ust = 0xBF) {
    return k < n && b[k] >= alt && b[k] <= ust;
  };
  for (size_t i = 0; i < n;) {
    unsigned char c = b[i];
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!devam(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned char alt = c == 0xE0 ? 0xA0 : 0x80, ust = c == 0xED ? 0x9F : 0xBF;
      if (!devam(i + 1, alt, ust) || !devam(i + 2)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned char alt = c == 0xF0 ? 0x90 : 0x80, ust = c == 0xF4 ? 0x8F : 0xBF;
      if (!devam(i + 1, alt, ust) || !devam(i + 2) || !devam(i + 3)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// A text exactly as JSONYaz writes it.
void MetinYaz(std::string& out, const std::string& s) {
  if (DuzMetin(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += metin::JSONYaz(json(s));
  }
}

void SayiYaz(std::string& out, int64_t n) {
  char b[24];
  out.append(b, std::to_chars(b, b + sizeof b, n).ptr);
}

// The file list as to_json and JSONYaz write it, without a tree of one
// object per entry (a folder may hold thousands).
void DosyalarYaz(std::string& out, const std::vector<Dosya>& v) {
  size_t boy = 2;
  for (const auto& d : v) boy += d.Ad.size() + d.Mod.size() + 112;
  out.reserve(out.size() + boy);
  out += '[';
  for (const auto& d : v) {
    if (&d != v.data()) out += ',';
    out += "{\"ad\":";
    MetinYaz(out, d.Ad);
    if (d.Klasor) out += ",\"klasor\":true";
    if (d.Link) out += ",\"link\":true";
    out += ",\"boyut\":";
    SayiYaz(out, d.Boyut);
    out += ",\"degisme\":";
    SayiYaz(out, d.Degisme);
    out += ",\"mod\":";
    MetinYaz(out, d.Mod);
    out += d.Sahip ? ",\"sahip\":true}" : ",\"sahip\":false}";
  }
  out += ']';
}

}  // namespace

std::string Kodla(const Response& r) {
  json j;
  if (r.Dosyalar.empty()) {
    to_json(j, r);
    return metin::JSONYaz(j);
  }
  // The halves before and after the list through the tree, the list
  // between them straight.
  j = json::object();
  CevapBasi(j, r);
  std::string out = metin::JSONYaz(j);
  out.pop_back();  // the closing brace; "ok" is always written, so a comma follows
  out += ",\"dosyalar\":";
  DosyalarYaz(out, r.Dosyalar);
  json son = json::object();
  CevapSonu(son, r);
  std::string s = metin::JSONYaz(son);
  if (s.size() > 2) {
    out += ',';
    out.append(s, 1);
  } else {
    out += '}';
  }
  return out;
}

namespace {

// Parses one JSON value; with ilk, whatever follows the first value is left
// unread.
json Ayristir(std::string_view s, bool ilk) {
  try {
    if (!ilk) return json::parse(s.begin(), s.end());
    std::istringstream in{std::string(s)};
    json j;
    in >> j;
    return j;
  } catch (const json::exception& e) {
    throw metin::Hata(e.what());
  }
}

template <class T>
void Doldur(const json& j, T& v) {
  if (!j.is_object()) throw metin::Hata("JSON nesnesi bekleniyordu");
  try {
    from_json(j, v);
  } catch (const json::exception& e) {
    throw metin::Hata(e.what());
  }
}

// Reads an answer in one pass: the top-level "dosyalar" (a folder's list,
// thousands of entries) straight into its records, everything else into a
// tree as CevapCozAgac does. Whatever the list's reading is not sure of (an
// entry of the wrong kind, a field of the wrong kind, a number out of range)
// stops the pass, and the caller reads the text again through the tree: the
// two accept and refuse the same texts, with the same errors.
class CevapOkuyucu {
 public:
  explicit CevapOkuyucu(json& kok) : agac_(kok) {}

  std::vector<Dosya> dosyalar;

  bool null() { return yer_ == Yer::Agac ? agac_.null() : Tekil({}); }
  bool boolean(bool v) { return yer_ == Yer::Agac ? agac_.boolean(v) : Tekil({.tur = Tur::Mantik, .b = v}); }
  bool number_integer(json::number_integer_t v) {
    return yer_ == Yer::Agac ? agac_.number_integer(v) : Tekil({.tur = Tur::Tam, .i = v});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return yer_ == Yer::Agac ? agac_.number_unsigned(v) : Tekil({.tur = Tur::Isaretsiz, .u = v});
  }
  bool number_float(json::number_float_t v, const std::string& m) {
    return yer_ == Yer::Agac ? agac_.number_float(v, m) : Tekil({.tur = Tur::Kesir});
  }
  bool string(std::string& v) { return yer_ == Yer::Agac ? agac_.string(v) : Tekil({.tur = Tur::Metin, .s = &v}); }
  bool binary(json::binary_t& v) { return yer_ == Yer::Agac ? agac_.binary(v) : false; }

  bool start_object(std::size_t n) {
    switch (yer_) {
      case Yer::Agac:
        ++derinlik_;
        return agac_.start_object(n);
      case Yer::Dizi:
        dosyalar.emplace_back();
        yer_ = Yer::Kayit;
        alan_ = Alan::Bilinmeyen;
        return true;
      default:
        return Kap();
    }
  }
  bool start_array(std::size_t n) {
    switch (yer_) {
      case Yer::Agac:
        ++derinlik_;
        return agac_.start_array(n);
      case Yer::DosyalarDegeri:
        dosyalar.clear();
        yer_ = Yer::Dizi;
        return true;
      default:
        return Kap();
    }
  }
  bool end_object() {
    switch (yer_) {
      case Yer::Agac:
        --derinlik_;
        return agac_.end_object();
      case Yer::Kayit:
        yer_ = Yer::Dizi;
        return true;
      default:
        return Kapa();
    }
  }
  bool end_array() {
    switch (yer_) {
      case Yer::Agac:
        --derinlik_;
        return agac_.end_array();
      case Yer::Dizi:
        yer_ = Yer::Agac;
        return true;
      default:
        return Kapa();
    }
  }
  bool key(std::string& k) {
    switch (yer_) {
      case Yer::Agac:
        // Only the top level's keys sit at depth one.
        if (derinlik_ == 1 && k == "dosyalar") {
          yer_ = Yer::DosyalarDegeri;
          return true;
        }
        return agac_.key(k);
      case Yer::Kayit:
        alan_ = AlanBul(k);
        return true;
      default:
        return true;  // inside a skipped value
    }
  }
  template <class Hata>
  bool parse_error(std::size_t konum, const std::string& parca, const Hata& e) {
    return agac_.parse_error(konum, parca, e);  // throws e, as json::parse does
  }

 private:
  // Where the next event belongs: the tree; the value of "dosyalar"; the
  // list; an entry; a value under an unknown key of an entry, skipped.
  enum class Yer : uint8_t { Agac, DosyalarDegeri, Dizi, Kayit, Atla };
  enum class Alan : uint8_t { Bilinmeyen, Ad, Klasor, Link, Boyut, Degisme, Mod, Sahip };
  enum class Tur : uint8_t { Bos, Mantik, Tam, Isaretsiz, Kesir, Metin };
  struct Deger {
    Tur tur = Tur::Bos;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    const std::string* s = nullptr;
  };

  static Alan AlanBul(std::string_view k) {
    if (k == "ad") return Alan::Ad;
    if (k == "klasor") return Alan::Klasor;
    if (k == "link") return Alan::Link;
    if (k == "boyut") return Alan::Boyut;
    if (k == "degisme") return Alan::Degisme;
    if (k == "mod") return Alan::Mod;
    if (k == "sahip") return Alan::Sahip;
    return Alan::Bilinmeyen;
  }

  // A null under a known key leaves the field empty, as JAl does; with a
  // repeated key the last value counts, as in the tree.
  static bool Oku(const Deger& d, std::string& o) {
    if (d.tur == Tur::Bos) o.clear();
    else if (d.tur == Tur::Metin) o = *d.s;
    else return false;
    return true;
  }
  static bool Oku(const Deger& d, bool& o) {
    if (d.tur == Tur::Bos) o = false;
    else if (d.tur == Tur::Mantik) o = d.b;
    else return false;
    return true;
  }
  static bool Oku(const Deger& d, int64_t& o) {
    if (d.tur == Tur::Bos) o = 0;
    else if (d.tur == Tur::Tam) o = d.i;
    else if (d.tur == Tur::Isaretsiz && d.u <= static_cast<uint64_t>(INT64_MAX)) o = static_cast<int64_t>(d.u);
    else return false;
    return true;
  }

  bool Tekil(const Deger& d) {
    switch (yer_) {
      case Yer::DosyalarDegeri:  // "dosyalar": null is an empty list
        if (d.tur != Tur::Bos) return false;
        dosyalar.clear();
        yer_ = Yer::Agac;
        return true;
      case Yer::Dizi:  // a null entry is an empty record
        if (d.tur != Tur::Bos) return false;
        dosyalar.emplace_back();
        return true;
      case Yer::Kayit: {
        Dosya& f = dosyalar.back();
        switch (alan_) {
          case Alan::Bilinmeyen: return true;
          case Alan::Ad: return Oku(d, f.Ad);
          case Alan::Klasor: return Oku(d, f.Klasor);
          case Alan::Link: return Oku(d, f.Link);
          case Alan::Boyut: return Oku(d, f.Boyut);
          case Alan::Degisme: return Oku(d, f.Degisme);
          case Alan::Mod: return Oku(d, f.Mod);
          case Alan::Sahip: return Oku(d, f.Sahip);
        }
        return false;
      }
      default:
        return true;  // Atla
    }
  }
  // An array or object inside the list: skipped under an unknown key of an
  // entry, the tree's matter anywhere else.
  bool Kap() {
    if (yer_ == Yer::Atla) {
      ++atla_;
      return true;
    }
    if (yer_ != Yer::Kayit || alan_ != Alan::Bilinmeyen) return false;
    yer_ = Yer::Atla;
    atla_ = 1;
    return true;
  }
  bool Kapa() {
    if (yer_ != Yer::Atla) return false;
    if (--atla_ == 0) yer_ = Yer::Kayit;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> agac_;
  Yer yer_ = Yer::Agac;
  Alan alan_ = Alan::Bilinmeyen;
  size_t derinlik_ = 0;
  size_t atla_ = 0;
};

}  // namespace

Request IstekCoz(std::string_view s) {
  json j = Ayristir(s, true);
  Request r;
  Doldur(j, r);
  return r;
}

Response CevapCozAgac(std::string_view s) {
  json j = Ayristir(s, false);
  Response r;
  Doldur(j, r);
  return r;
}

Response CevapCoz(std::string_view s) {
  json j;
  CevapOkuyucu o(j);
  bool tamam;
  try {
    tamam = json::sax_parse(s.begin(), s.end(), &o);
  } catch (const json::exception& e) {
    throw metin::Hata(e.what());
  }
  if (!tamam) return CevapCozAgac(s);
  Response r;
  Doldur(j, r);
  r.Dosyalar = std::move(o.dosyalar);
  return r;
}

}  // namespace ajanproto
