/*
 * Creates a domain's DKIM signing key, derives the public DNS record from a key file, and collects
 * the state of the mail service. ensureDKIMKey stores keys under the name dkimKeyPath builds;
 * mailStatus later finds them by the same pattern and has dkimRecord turn each into its record.
 * For mailbox sizes mailStatus walks domain and mailbox folders with KlasorGirdileri and hands
 * each opened mailbox to AgacBoyutu. Unreadable mailboxes or keys do not stop the report.
 */
#include "ajan/posta/dkim.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "ajan/ortak.h"
#include "ajan/degisim.h"
#include "ajan/posta/klasor.h"
#include "ajan/posta/tasima.h"
#include "ajan/posta/yaz.h"
#include "ajan/posta/yollar.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan::posta {

namespace {

// Lets unique_ptr free the BIO on every way out, thrown errors included.
struct BioSil {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct AnahtarSil {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Anahtar = std::unique_ptr<EVP_PKEY, AnahtarSil>;

std::string OpenSSLHatasi(const char* ne) { return std::string(ne) + ": OpenSSL hatası"; }

std::string YeniAnahtarPEM() {
  Anahtar k(EVP_RSA_gen(2048));
  if (!k) throw metin::Hata(OpenSSLHatasi("RSA anahtarı üretilemedi"));
  std::unique_ptr<BIO, BioSil> b(BIO_new(BIO_s_mem()));
  // The traditional form of an RSA key is PKCS #1 ("RSA PRIVATE KEY").
  if (!b || PEM_write_bio_PrivateKey_traditional(b.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw metin::Hata(OpenSSLHatasi("anahtar yazılamadı"));
  char* p = nullptr;
  // `p` points into the BIO's own memory, so the text is copied out before `b` is freed.
  long n = BIO_get_mem_data(b.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// The sizes of the regular files below a folder, links not followed; entries
// that cannot be read add nothing. Through descriptors, so no path is looked
// up twice and a folder swapped for a link meanwhile is not followed.
int64_t AgacBoyutu(int fd, int derinlik) {
  if (derinlik > 64) return 0;
  // On success the stream owns `fd` and closedir closes it; on failure the descriptor is still
  // ours to close.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return 0;
  }
  int64_t toplam = 0;
  while (dirent* g = ::readdir(d)) {
    const char* ad = g->d_name;
    // Following "." or ".." would count this folder again or climb out of it.
    if (ad[0] == '.' && (ad[1] == 0 || (ad[1] == '.' && ad[2] == 0))) continue;
    // Some file systems do not report an entry's type. For those the open with O_DIRECTORY is the
    // test: if it fails, the entry goes on to the regular-file check below.
    if (g->d_type == DT_DIR || g->d_type == DT_UNKNOWN) {
      int alt = ::openat(::dirfd(d), ad, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (alt >= 0) {
        toplam += AgacBoyutu(alt, derinlik + 1);
        continue;
      }
      if (g->d_type == DT_DIR) continue;
    }
    if (g->d_type != DT_REG && g->d_type != DT_UNKNOWN) continue;
    struct stat st{};
    // Adds the file's length, not the disk blocks it uses; a file with several hard links counts
    // once per name.
    if (::fstatat(::dirfd(d), ad, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) toplam += st.st_size;
  }
  ::closedir(d);
  return toplam;
}

// Pairs each name with whether it is a real folder; a link to a folder gives false. A folder that
// cannot be opened gives an empty list.
std::vector<std::pair<std::string, bool>> KlasorGirdileri(const std::string& yol) {
  std::vector<std::pair<std::string, bool>> out;
  DIR* d = ::opendir(yol.c_str());
  if (!d) return out;
  while (dirent* g = ::readdir(d)) {
    std::string ad = g->d_name;
    if (ad == "." || ad == "..") continue;
    bool klasor = g->d_type == DT_DIR;
    if (g->d_type == DT_UNKNOWN) {
      struct stat st{};
      klasor = ::fstatat(::dirfd(d), g->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.emplace_back(std::move(ad), klasor);
  }
  ::closedir(d);
  return out;
}

}  // namespace

// mailStatus recovers the domain by cutting the selector and ".key" off this name, so both must
// change together.
std::string dkimKeyPath(const std::string& domain) {
  return std::string(kDKIMKlasoru) + "/" + domain + "." + kDKIMSecici + ".key";
}

void ensureDKIMKey(const std::string& domain) {
  const std::string yol = dkimKeyPath(domain);
  // An existing key is kept: the published DNS record holds its public half, and signatures of a
  // new key would not match it.
  if (Var(yol)) return;
  std::string pem = YeniAnahtarPEM();
  Kullanici k = KullaniciBul("_rspamd");
  // The folder belongs to the filter's user: whatever lies under the
  // temporary name goes first, so the write never lands on a planted file.
  ::unlink((yol + ".tmp").c_str());
  // The PEM text has no passphrase, so the owner and mode 0640 are what keep other users from
  // reading the key.
  writeAtomicOwned(yol, pem, 0640, k.uid, k.gid);
}

std::string dkimRecord(const std::string& path) {
  std::string icerik;
  if (!DosyaOku(path, icerik)) throw metin::Hata(SistemHatasi("open", path, errno));
  std::unique_ptr<BIO, BioSil> b(BIO_new_mem_buf(icerik.data(), static_cast<int>(icerik.size())));
  char* ad = nullptr;
  char* baslik = nullptr;
  unsigned char* veri = nullptr;
  long uzunluk = 0;
  // Takes the first PEM block whatever its label says; the decoding below decides what it holds.
  if (!b || PEM_read_bio(b.get(), &ad, &baslik, &veri, &uzunluk) != 1) throw metin::Hata("anahtar okunamadı");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> veri_sahibi(veri, [](unsigned char* p) { OPENSSL_free(p); });
  OPENSSL_free(ad);
  OPENSSL_free(baslik);

  // The d2i functions move the pointer they are given, so they get a copy, and `p` is set back to
  // the start before the second attempt.
  const unsigned char* p = veri;
  Anahtar k(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, uzunluk));
  if (!k) {
    p = veri;
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, void (*)(PKCS8_PRIV_KEY_INFO*)> p8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, uzunluk), PKCS8_PRIV_KEY_INFO_free);
    if (p8) k.reset(EVP_PKCS82PKEY(p8.get()));
    // PKCS #8 can hold other key types, while the record below promises k=rsa.
    if (k && !EVP_PKEY_is_a(k.get(), "RSA")) k.reset();
  }
  if (!k) throw metin::Hata("RSA anahtarı değil");
  // A null pointer makes i2d_PUBKEY allocate the output itself, hence the OPENSSL_free after
  // encoding.
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(k.get(), &der);
  if (n <= 0) throw metin::Hata(OpenSSLHatasi("açık anahtar yazılamadı"));
  // Base64 turns each 3 bytes begun into 4 characters, and EVP_EncodeBlock adds a closing zero
  // byte: 294 bytes need 392 + 1. The resize below drops the zero.
  std::string b64(4 * ((static_cast<size_t>(n) + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, n);
  OPENSSL_free(der);
  b64.resize(static_cast<size_t>(m));
  return "v=DKIM1; k=rsa; p=" + b64;
}

ajanproto::PostaDurum mailStatus() {
  ajanproto::PostaDurum d;
  d.Kurulu = mailInstalled();
  // Read before the installed check, so transfers are reported even without a mail service.
  d.Tasima = readTasimalar();
  if (!d.Kurulu) return d;

  for (const auto& [domain, klasor] : KlasorGirdileri(kPostaKoku)) {
    if (!klasor || !ajanproto::ValidDomain(domain)) continue;
    const std::string dyol = std::string(kPostaKoku) + "/" + domain;
    for (const auto& [ad, kutu] : KlasorGirdileri(dyol)) {
      if (!kutu || !ajanproto::ValidPostaAd(ad)) continue;
      int fd = ::open((dyol + "/" + ad).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A mailbox that cannot be opened stays in the list with size 0. AgacBoyutu takes over the
      // descriptor, so it is not closed here.
      d.Kullanim[ad + "@" + domain] = fd >= 0 ? AgacBoyutu(fd, 0) : 0;
    }
  }
  const std::string son = std::string(".") + kDKIMSecici + ".key";
  for (const auto& yol : Glob(std::string(kDKIMKlasoru) + "/*" + son)) {
    std::string ad = yol.substr(yol.rfind('/') + 1);
    std::string domain = ad.substr(0, ad.size() - son.size());
    if (!ajanproto::ValidDomain(domain)) continue;
    // Only regular files: a pipe under that name would block the reading.
    struct stat st{};
    if (::stat(yol.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file that holds no usable key leaves only its own domain without a record.
    try {
      d.DKIM[domain] = dkimRecord(yol);
    } catch (const std::exception&) {
    }
  }
  return d;
}

}  // namespace ajan::posta
