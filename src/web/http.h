#pragma once
// Plain request and response records shared by the HTTP server and every
// handler. Nothing here knows about Beast: tests build an Istek by hand, call a
// handler and read the Yanit.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metin/fd.h"

namespace web {

struct WSDevir;

// Case-insensitive header names (ASCII), several values per name allowed.
struct BuyukKucukEsit {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Basliklar = std::multimap<std::string, std::string, BuyukKucukEsit>;

// An uploaded file part of a multipart form: kept in memory while the whole
// form stays under the memory limit, otherwise spooled to an unnamed
// temporary file that disappears with the request.
struct FormDosyasi {
  std::string alan;       // form field name
  std::string ad;         // file name as the browser sent it
  std::string tur;        // Content-Type of the part
  int64_t boyut = 0;
  std::string veri;       // contents when in memory
  metin::Fd fd;           // contents when spooled (read from offset 0)
  bool Diskte() const { return static_cast<bool>(fd); }
};

// Form values: from the body first, then from the query string.
struct Form {
  std::map<std::string, std::vector<std::string>> govde;
  std::map<std::string, std::vector<std::string>> sorgu;
  std::vector<std::shared_ptr<FormDosyasi>> dosyalar;
  std::string Deger(const std::string& ad) const;
};

// Limits of the form readers.
inline constexpr int64_t kFormBellekSiniri = 32ll << 20;  // kept in memory
inline constexpr int kFormParcaSiniri = 1000;             // parts of a multipart form, fields of any other

struct Istek {
  std::string yontem;      // GET, POST, ...
  std::string hedef;       // request target as sent (path and query)
  std::string yol;         // percent-decoded path
  std::string sorgu;       // raw query string (after '?')
  Basliklar basliklar;
  std::string uzak;        // remote address "host:port" (after the proxy rule)
  bool tls = false;
  bool govdeli = false;    // the head announces a body (a length above 0, or chunks)

  // The body: in memory, or (a large upload) in an unnamed temporary file.
  std::string govde;
  metin::Fd govde_fd;
  int64_t govde_boyut = 0;

  // Path values of the matched route ({id}, {kid}, ...).
  std::map<std::string, std::string> yol_degerleri;
  // The route the head's check (Uygulama::Sinir) found for this method and
  // path, opaque to all but the application that found it (rota_sahibi):
  // the chain then skips a second search of the table. Kept with the path
  // it was found for, so a request changed in between is searched again.
  mutable const void* rota = nullptr;
  mutable const void* rota_sahibi = nullptr;
  mutable std::string rota_yolu, rota_yontemi;

  std::string Baslik(std::string_view ad) const;  // first value or empty
  bool BaslikVar(std::string_view ad) const;
  // The value of the cookie of that name; nullopt without one, and also
  // when the name comes more than once: another site on the same host can
  // set a cookie of the same name (cookies do not separate ports), and the
  // browser's order would decide which one counts.
  std::optional<std::string> Cerez(std::string_view ad) const;
  // How many cookies of that name the request carries.
  size_t CerezSayisi(std::string_view ad) const;
  std::string YolDegeri(const std::string& ad) const;
  std::string SorguDegeri(const std::string& ad) const;
  // Parses the body once (URL-encoded or multipart) and returns the value of
  // the field: body first, then the query string. Parse errors leave the body
  // part empty; FormHatasi tells what went wrong.
  std::string FormDegeri(const std::string& ad);
  const Form& FormAl();
  const std::string& FormHatasi() const { return form_hatasi_; }
  // The client address: host part of the remote address, or all of it when it
  // carries no port.
  std::string IstemciIP() const;

 private:
  std::optional<Form> form_;
  std::string form_hatasi_;
};

struct Yanit {
  // The first status set is the one sent; later attempts change nothing.
  void Durum(int kod) {
    if (durum == 0) durum = kod;
  }
  int DurumKodu() const { return durum == 0 ? 200 : durum; }

  // Replaces every value of a header.
  void Koy(std::string_view ad, std::string_view deger);
  void Ekle(std::string_view ad, std::string_view deger);
  void Sil(std::string_view ad);
  std::string Baslik(std::string_view ad) const;

  // Convenience answers.
  void Metin(int kod, std::string_view metin);     // plain text + line feed
  void Yonlendir(std::string_view adres, int kod = 303);
  void Yaz(std::string_view parca) { govde.append(parca); }

  int durum = 0;
  Basliklar basliklar;
  std::string govde;
  // A body served from an open file (downloads): bytes [dosya_bas, dosya_bas+dosya_boy).
  metin::Fd dosya;
  int64_t dosya_bas = 0;
  int64_t dosya_boy = -1;
  bool baglantiyi_kapat = false;
  // Set by a handler that takes the connection over as a WebSocket (only
  // after it checked the handshake); the status and headers are then unused.
  std::shared_ptr<WSDevir> websoket;
};

// Escapes a query value as a form value: space as '+', every byte outside
// A-Za-z0-9-_.~ as %XX.
std::string SorguKacis(std::string_view s);
// The same appended to out (a list's rows reuse one buffer).
void SorguKacisEkle(std::string& out, std::string_view s);
// Escapes a decoded path for a Location header: every byte outside the
// unreserved characters, sub-delimiters, ':', '@' and '/' as %XX, so that
// control characters, '\\', '%', '?' and '#' never reach the browser raw.
std::string YolKacis(std::string_view yol);
// Cleans a decoded path like the usual muxes do: no empty, "." or ".."
// segments; a trailing slash is kept. Always starts with exactly one '/'.
std::string TemizYol(const std::string& yol);
// When the request's path is not clean, the Location that leads to the
// clean one (the path escaped, the raw query kept with every byte outside
// printable ASCII escaped); nullopt when it is clean.
std::optional<std::string> TemizYonlendirme(const Istek& r);
// Percent-decoding; '+' becomes a space when arti_bosluk. False on a bad escape.
bool YuzdeCoz(std::string_view s, std::string& out, bool arti_bosluk);
// Parses a URL-encoded text into the map (keys and values decoded). Stops
// after alan_siniri fields and then returns false: memory stays bounded by the
// text's size, not by how many fields it names.
bool SorguAyristir(std::string_view s, std::map<std::string, std::vector<std::string>>& out,
                   int alan_siniri = kFormParcaSiniri);
// True when a response header may carry the value: no CR, LF or NUL, which
// would end the header early and let the rest be read as headers of its own.
bool BaslikDegeriGecerli(std::string_view deger);
// True for a header name of token characters only.
bool BaslikAdiGecerli(std::string_view ad);
// Judges the Transfer-Encoding of a request (every value of the header, in
// order): 0 when the body is chunked and nothing else, 400 when the codings do
// not end in exactly one "chunked" (the body's end cannot be known), 501 when
// a coding is one the server does not decode.
int AktarimKodlamasiDenetle(const std::vector<std::string_view>& degerler);
// Judges a request head's framing before anything else is read: 0 when the
// body's end is known without doubt, else the status to answer with. Framing
// by anything but a final chunked would leave body bytes to be read as the
// next request; HTTP/1.1 names exactly one Host. `surum` is 10 or 11.
int CerceveDenetle(unsigned surum, const std::vector<std::string_view>& aktarim, size_t uzunluk_sayisi,
                   size_t host_sayisi);
// Parses a multipart/form-data body with the given boundary. The body is in
// memory (text) or in a file (fd >= 0, read through a memory map).
// Returns an empty text on success, else the reason.
std::string CokParcaliAyristir(std::string_view govde, std::string_view sinir, Form& form,
                               int64_t bellek_siniri = kFormBellekSiniri,
                               int parca_siniri = kFormParcaSiniri);
// Reads the value of a parameter of a header value such as
// `multipart/form-data; boundary=xyz` (quoted or not); empty when absent.
std::string BaslikParametresi(std::string_view deger, std::string_view ad);
// HTTP date (IMF-fixdate) of a Unix time, and its parser (-1 when malformed).
std::string HTTPTarihi(int64_t unix);
int64_t HTTPTarihiCoz(std::string_view s);
// One byte range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") over
// a body of `boy` bytes: Yok when it is not served as a range (the whole body
// goes out), Karsilanamaz for 416.
enum class Aralik { Yok, Tamam, Karsilanamaz };
Aralik AralikCoz(const std::string& h, int64_t boy, int64_t& bas, int64_t& son);
// Constant-time comparison: equal length, then every byte.
bool SabitZamanEsit(std::string_view a, std::string_view b);
// Canonical reason phrase of a status code.
const char* DurumMetni(int kod);

}  // namespace web
