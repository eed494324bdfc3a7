/*
 * Reads certificates out of certbot's store and runs certbot to obtain or delete them. Reading
 * goes from a lineage folder through its first PEM block to the DNS names, expiry and issuer, and
 * a lineage that fails on the way is treated as absent. Obtaining runs in a fixed order: time and
 * input checks, the reachability probe, certbot for the names that answered, then the site's
 * reconfiguration. The caller's deadline runs through that path, and certbot's own limit is worked
 * out from what remains when it starts.
 */
#include "ajan/sertifika/sertifika.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "ajan/site.h"
#include "ajanproto/kurallar.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan {

namespace {

// A lineage name becomes one path component; anything else never reaches the store.
bool TekBilesen(const std::string& ad) {
  // ".." would lead out of the live folder, and a NUL would cut the path short at the system call.
  return !ad.empty() && ad != "." && ad != ".." && ad.find('/') == std::string::npos &&
         ad.find('\0') == std::string::npos;
}

struct X509Sil {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioSil {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct AdlarSil {
  void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};

std::string Asn1Metin(const ASN1_STRING* s) {
  // Copied by length, because an ASN.1 string may hold NUL bytes and need not end with one.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
}

// The issuer's common name; with several, the last one, as the name reads.
std::string VerenAdi(const X509* x) {
  const X509_NAME* ad = X509_get_issuer_name(x);
  std::string sonuc;
  // The search starts after the index it is given: -1 begins at the first entry, and a negative
  // result means no more names.
  for (int i = X509_NAME_get_index_by_NID(ad, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(ad, NID_commonName, i)) {
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(ad, i));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, v);
    // A name that cannot be converted leaves the earlier one in place and has no buffer to free.
    if (n >= 0) {
      sonuc.assign(reinterpret_cast<char*>(utf8), size_t(n));
      OPENSSL_free(utf8);
    }
  }
  return sonuc;
}

// The certificate's first PEM block, whatever its type, parsed as one DER
// certificate that fills the block exactly.
std::unique_ptr<X509, X509Sil> IlkSertifika(const std::string& pem) {
  // The BIO takes its length as an int. It reads pem in place without copying, so pem must outlive
  // it.
  if (pem.size() > size_t(INT32_MAX)) return nullptr;
  std::unique_ptr<BIO, BioSil> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  if (!bio) return nullptr;
  char* tur = nullptr;
  char* baslik = nullptr;
  unsigned char* veri = nullptr;
  long uzunluk = 0;
  if (PEM_read_bio(bio.get(), &tur, &baslik, &veri, &uzunluk) != 1) return nullptr;
  // d2i_X509 moves p past what it parsed. veri keeps the start, needed both for the check on
  // trailing bytes and for the free.
  const unsigned char* p = veri;
  std::unique_ptr<X509, X509Sil> x(d2i_X509(nullptr, &p, uzunluk));
  if (x && p != veri + uzunluk) x.reset();
  OPENSSL_free(tur);
  OPENSSL_free(baslik);
  OPENSSL_free(veri);
  return x;
}

// A program on the search path that this process may run.
bool ProgramVar(const std::string& ad) {
  const char* yol = std::getenv("PATH");
  std::string p = yol ? yol : "/usr/local/bin:/usr/bin:/bin";
  for (const auto& d : metin::Bol(p, ':')) {
    // An empty entry in PATH stands for the current directory.
    std::string tam = (d.empty() ? std::string(".") : d) + "/" + ad;
    struct stat st {};
    if (::stat(tam.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(tam.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<ajanproto::SSLBilgi> readCert(const std::string& name, const std::string& kok) {
  if (!TekBilesen(name)) return std::nullopt;
  const std::string klasor = kok + "/live/" + name;
  struct stat st {};
  // The key is never opened; its directory entry is enough. lstat does not follow links, so a link
  // whose target is gone also passes.
  if (::lstat((klasor + "/privkey.pem").c_str(), &st) != 0) return std::nullopt;
  std::string pem;
  if (!DosyaOku(klasor + "/cert.pem", pem)) return std::nullopt;
  auto x = IlkSertifika(pem);
  if (!x) return std::nullopt;

  ajanproto::SSLBilgi b;
  // Set before the extension is read, so a certificate without DNS names gives an empty list and
  // not a missing one.
  b.Adlar.emplace();
  // The call returns a new object that the caller must free, or null when the extension is absent.
  std::unique_ptr<GENERAL_NAMES, AdlarSil> sanlar(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr)));
  if (sanlar) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sanlar.get()); i++) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(sanlar.get(), i);
      if (g->type == GEN_DNS) b.Adlar->push_back(Asn1Metin(g->d.dNSName));
    }
  }
  std::tm t{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &t) != 1) return std::nullopt;
  // The broken-down time is in UTC, so timegm is used; mktime would shift it by the local zone. An
  // expiry of 1970-01-02 00:00:00 gives 86400.
  b.Bitis = int64_t(::timegm(&t));
  b.Veren = VerenAdi(x.get());
  return b;
}

std::map<std::string, ajanproto::SSLBilgi> certStatus(const std::string& kok) {
  std::map<std::string, ajanproto::SSLBilgi> m;
  const std::string live = kok + "/live";
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(live.c_str()), ::closedir);
  // A store without a live folder, as before the first certificate, gives an empty map and no
  // error.
  if (!d) return m;
  while (dirent* e = ::readdir(d.get())) {
    std::string ad = e->d_name;
    if (ad == "." || ad == "..") continue;
    bool klasor = e->d_type == DT_DIR;
    // Some file systems do not report an entry's type, so it is looked up. Links are not followed,
    // which matches the d_type test: a link to a folder is skipped in both cases.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      klasor = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!klasor || !ajanproto::ValidDomain(ad)) continue;
    if (auto c = readCert(ad, kok)) m.emplace(ad, std::move(*c));
  }
  return m;
}

// Lines that name the cause are joined with spaces: "Domain: a.com" and "Detail: no record" become
// "Domain: a.com Detail: no record". Without such a line the last line of the trimmed output is
// used, and empty output gives an empty string.
std::string certbotError(std::string_view output) {
  std::vector<std::string> tutulan;
  for (const auto& satir : metin::Bol(output, '\n')) {
    std::string_view s = metin::Kirp(satir);
    if (s.starts_with("Domain:") || s.starts_with("Detail:") || s.starts_with("Type:") ||
        s.find("too many") != std::string_view::npos || s.find("rateLimited") != std::string_view::npos)
      tutulan.emplace_back(s);
  }
  if (!tutulan.empty()) return metin::Birlestir(tutulan, " ");
  std::string_view k = metin::Kirp(output);
  auto n = k.rfind('\n');
  return std::string(n == std::string_view::npos ? k : k.substr(n + 1));
}

void deleteCert(const Ajan& a, const std::string& name, const std::string& kok) {
  // Without a renewal file certbot is not started at all, so calling this for a site that has no
  // certificate does nothing.
  if (!TekBilesen(name) || !Var(kok + "/renewal/" + name + ".conf")) return;
  try {
    a.run("certbot", {"delete", "--non-interactive", "--cert-name", name});
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("sertifika silinemedi: ") + e.what());
  }
}

std::vector<std::string> certNames(const std::string& domain, const std::vector<std::string>& labels) {
  std::vector<std::string> adlar{domain, "www." + domain};
  for (const auto& l : labels) adlar.push_back(l + "." + domain);
  return adlar;
}

std::optional<std::string> runCertbot(const Ajan& a, const std::vector<std::string>& args,
                                      std::chrono::milliseconds sinir) {
  metin::Komut k;
  k.argv.push_back("certbot");
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.sinir = sinir;
  auto bas = std::chrono::steady_clock::now();
  auto s = a.calistir(k);
  // An empty optional means success. A failure with no output still returns a string, possibly an
  // empty one, so callers must test the optional and not the text.
  if (s.Basarili()) return std::nullopt;
  if (!s.basladi) return s.baslama_hatasi;
  std::string detay = certbotError(s.cikti);
  // SIGKILL can also come from elsewhere, such as the kernel when memory runs out, so the elapsed
  // time must have reached the limit too.
  if (s.sinyal == SIGKILL && std::chrono::steady_clock::now() - bas >= sinir) {
    auto sn = std::chrono::duration_cast<std::chrono::seconds>(sinir).count();
    // A limit under one second rounds down to 0, and the wording without a number is used then.
    std::string sure = sn > 0 ? std::to_string(sn) + " saniyede" : "süresi içinde";
    detay = (detay.empty() ? "" : detay + " ") + "(certbot " + sure + " bitmedi, durduruldu)";
  }
  return detay;
}

std::chrono::milliseconds certbotSuresi(std::chrono::steady_clock::time_point simdi,
                                        std::chrono::steady_clock::time_point son) {
  // With 300 s left, 280 s remain after the margin, which is just the cap; with 100 s left certbot
  // gets 80 s. Close to or past the deadline the result is negative, which callers must read as
  // "do not start".
  auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(son - simdi) - kYapilandirmaPayi;
  return std::min<std::chrono::milliseconds>(kalan, kCertbotSiniri);
}

void certbotIcinSureVar(const Ajan& a, std::chrono::steady_clock::time_point son) {
  // Together with the margin this needs 50 s before `son`: exactly 50 s passes, 49 s throws.
  if (certbotSuresi(a.an(), son) < kCertbotEnAz)
    throw metin::Hata("sunucu ajanı başka bir işi bitirirken sertifika için süre kalmadı; hiçbir şey "
                      "değişmedi, birkaç dakika sonra tekrar deneyin");
}

std::string obtainCert(Ajan& a, int64_t id, const std::string& domain,
                       const std::optional<ajanproto::SiteAyar>& ayar, std::chrono::steady_clock::time_point son) {
  if (!ayar) throw metin::Hata("ayar gönderilmedi");
  // Checked before anything changes and again before certbot: what started
  // too late to be answered in time does not start at all.
  certbotIcinSureVar(a, son);
  // The id and domain are checked before the domain is used for the lineage, the probe and the
  // site's configuration.
  verifySite(id, domain);
  if (auto m = ayar->Validate()) throw metin::Hata(*m);
  if (!ProgramVar("certbot")) throw metin::Hata("certbot kurulu değil (server/01-altyapi.sh)");

  const auto adlar = certNames(domain, ayar->AltAlanlar);
  // One bad name stops the whole request before it can become a probe address or a certbot
  // argument.
  for (const auto& ad : adlar)
    if (!ajanproto::ValidDomain(ad)) throw metin::Hata("geçersiz alan adı: " + ad);

  // Names that do not answer are left out of the request and reported at the end; the request
  // fails here if none answers.
  Erisim e = checkReachable(a, adlar);
  if (e.ulasan.empty())
    throw metin::Hata("hiçbir ad bu sunucuya ulaşmıyor; DNS A kayıtları sunucu IP'sini göstermeli (" +
                      metin::Birlestir(e.hatalar, "; ") + ")");

  // The webroot is the parent of the folder the probe used, so certbot's challenge files are
  // served along the path just tested. The lineage is named after the domain, which is the folder
  // name readCert looks up. --keep-until-expiring leaves a certificate that is not yet due alone,
  // and --expand lets an existing one take on more names without a question.
  std::vector<std::string> args{"certonly",   "--webroot",   "-w",
                                kAcmeKoku,    "--cert-name", domain,
                                "--non-interactive", "--agree-tos", "--register-unsafely-without-email",
                                "--keep-until-expiring", "--expand", "--key-type",
                                "ecdsa"};
  for (const auto& ad : e.ulasan) {
    args.push_back("-d");
    args.push_back(ad);
  }
  // The probe has used up part of the time since the first check, so the remainder is measured
  // again.
  certbotIcinSureVar(a, son);
  if (auto hata = runCertbot(a, args, certbotSuresi(a.an(), son)))
    throw metin::Hata("Let's Encrypt sertifika vermedi: " + *hata);

  // The certificate is already in the store at this point and stays there on failure; the message
  // says so, to keep this apart from a refusal by certbot.
  try {
    configureSite(a, id, domain, ayar);
  } catch (const std::exception& x) {
    throw metin::Hata(std::string("sertifika alındı ama Nginx ayarı yapılamadı: ") + x.what());
  }

  std::string mesaj = "SSL açıldı: " + metin::Birlestir(e.ulasan, ", ") + ".";
  // Skipped names do not make the call fail; they are listed with their reasons after the names
  // that were covered.
  if (!e.hatalar.empty())
    mesaj += " Sertifikaya eklenemeyenler (DNS bu sunucuyu göstermiyor): " + metin::Birlestir(e.hatalar, "; ") +
             ". DNS düzelince tekrar SSL al'a basın.";
  return mesaj;
}

}  // namespace ajan
