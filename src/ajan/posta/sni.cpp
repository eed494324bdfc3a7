/*
 * Builds the SNI texts of Postfix and Dovecot from the mail domain list and the names in each
 * domain's certificate, then installs both as one change. The text builder gets its certificate
 * lookup as a function and touches no disk; the writer compares the result with the installed
 * files and stops early when texts and index are current. Requesting a certificate ends in that
 * same writer, so new names are loaded before the success message is returned.
 */
#include "ajan/posta/sni.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ajan/ajan.h"
#include "ajan/degisim.h"
#include "ajan/ortak.h"
#include "ajan/posta/yaz.h"
#include "ajan/posta/yollar.h"
#include "ajan/sertifika/sertifika.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan::posta {

namespace {

constexpr const char* kDovecotBasligi =
    "# NORVIKANT Panel tarafından üretilir: posta adlarının sertifikaları (SNI).\n";

std::string CanliKlasor(const std::string& domain) { return std::string(kLetsEncryptKoku) + "/live/mail." + domain; }

// postmap copies the PEM contents into the index, and Dovecot reads the files
// only when it loads its settings: a renewed key or chain needs both again.
bool DosyaDahaYeni(const std::vector<std::string>& dosyalar, const struct stat& db) {
  // A file that cannot be read here counts as not newer, so one missing key does not force a
  // rebuild on each call. stat follows links, which matters because certbot's live folder holds
  // links: the time compared is that of the real key or chain.
  for (const auto& f : dosyalar) {
    struct stat st{};
    if (::stat(f.c_str(), &st) != 0) continue;
    if (st.st_mtim.tv_sec > db.st_mtim.tv_sec ||
        (st.st_mtim.tv_sec == db.st_mtim.tv_sec && st.st_mtim.tv_nsec > db.st_mtim.tv_nsec))
      return true;
  }
  return false;
}

bool ProgramVar(const std::string& ad) {
  const char* yol = std::getenv("PATH");
  // An empty PATH element means the current directory, as in the shell.
  for (const auto& k : metin::Bol(yol ? yol : "", ':')) {
    std::string p = (k.empty() ? std::string(".") : k) + "/" + ad;
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> mailDomains() {
  std::vector<std::string> out;
  std::string icerik;
  if (!DosyaOku(kAlanAdlari, icerik)) return out;
  for (const auto& satir : metin::Bol(icerik, '\n')) {
    std::vector<std::string> alanlar;
    size_t i = 0;
    while (i < satir.size()) {
      size_t bas = satir.find_first_not_of(" \t\r\v\f", i);
      if (bas == std::string::npos) break;
      size_t son = satir.find_first_of(" \t\r\v\f", bas);
      if (son == std::string::npos) son = satir.size();
      alanlar.push_back(satir.substr(bas, son - bas));
      i = son;
    }
    if (alanlar.size() == 2 && ajanproto::ValidDomain(alanlar[0])) out.push_back(alanlar[0]);
  }
  return out;
}

SNIMetinleri sniMetinleri(std::vector<std::string> domainler, const SertifikaAdlari& adlar) {
  SNIMetinleri m;
  m.dovecot = kDovecotBasligi;
  // Sorting makes the same set of domains give the same bytes in whatever order they arrive;
  // writeMailSNI relies on that to see that nothing changed.
  std::sort(domainler.begin(), domainler.end());
  for (const auto& d : domainler) {
    auto liste = adlar(d);
    if (!liste) continue;
    const std::string kok = CanliKlasor(d);
    const std::string anahtar = kok + "/privkey.pem", zincir = kok + "/fullchain.pem";
    bool ekli = false;
    for (const auto& ad : *liste) {
      // The leading dot demands a real subdomain: for ornek.com, mail.ornek.com passes, but
      // ornek.com itself and mail.baskaornek.com do not.
      if (!ajanproto::ValidDomain(ad) || !metin::BitiyorMu(ad, "." + d)) continue;
      m.postfix += ad + " " + anahtar + " " + zincir + "\n";
      m.dovecot += "local_name " + ad + " {\n  ssl_cert = <" + zincir + "\n  ssl_key = <" + anahtar + "\n}\n";
      ekli = true;
    }
    // Listed once per domain, and only when a name was used, so the age check looks at just the
    // files the texts refer to.
    if (ekli) {
      m.dosyalar.push_back(anahtar);
      m.dosyalar.push_back(zincir);
    }
  }
  return m;
}

void writeMailSNI(const Ajan& a) {
  if (!mailInstalled()) return;
  SNIMetinleri m = sniMetinleri(mailDomains(), [](const std::string& d) -> std::optional<std::vector<std::string>> {
    auto c = readCert("mail." + d);
    if (!c) return std::nullopt;
    return c->Adlar.value_or(std::vector<std::string>{});
  });
  std::string pf, dv;
  struct stat db{};
  // The order matters: stat must have filled `db` before DosyaDahaYeni compares against it, and a
  // missing index fails here and leads to a rebuild.
  if (DosyaOku(kSNITablosu, pf) && pf == m.postfix && DosyaOku(kSNIConf, dv) && dv == m.dovecot &&
      ::stat(kSNIDb, &db) == 0 && !DosyaDahaYeni(m.dosyalar, db))
    return;

  changeSet set;
  set.add(kSNITablosu, m.postfix);
  set.add(kSNIConf, m.dovecot);
  set.apply();
  // With -F postmap takes the values as file names and stores the files' contents. The same
  // arguments serve again after a rollback.
  const std::vector<std::string> postmap = {"-F", std::string("hash:") + kSNITablosu};
  try {
    a.run("postmap", postmap);
  } catch (...) {
    // The old table is back, but the index may be partial or new, so it is built again from the
    // old text. A second failure is dropped to let the first one reach the caller.
    set.rollback();
    try {
      a.run("postmap", postmap);
    } catch (...) {
    }
    throw;
  }
  try {
    // doveconf parses the whole configuration, including the new file, before either server is
    // reloaded; a text it rejects is rolled back while both still run with their old settings.
    a.run("doveconf", {"-n"});
  } catch (const std::exception& e) {
    std::string ilk = e.what();
    set.rollback();
    try {
      a.run("postmap", postmap);
    } catch (...) {
    }
    throw metin::Hata("Dovecot ayarı hatalı: " + ilk);
  }
  a.run("postfix", {"reload"});
  a.run("systemctl", {"reload", "dovecot"});
}

std::string obtainMailCert(Ajan& a, const std::string& domain, std::chrono::steady_clock::time_point son) {
  // As for a site's certificate: the panel's wait is shared with the lock,
  // the probe and the reload, and a run that could end after it never starts.
  certbotIcinSureVar(a, son);
  if (!ajanproto::ValidDomain(domain)) throw metin::Hata("bu alan adının postası bu sunucuda değil");
  auto alanlar = mailDomains();
  if (std::find(alanlar.begin(), alanlar.end(), domain) == alanlar.end())
    throw metin::Hata("bu alan adının postası bu sunucuda değil");
  if (!ProgramVar("certbot")) throw metin::Hata("certbot kurulu değil");

  // Only mail.<domain> is required. The other three names join the certificate when they reach
  // this server and are otherwise listed in the message.
  Erisim e = checkReachable(a, {"mail." + domain, "smtp." + domain, "pop." + domain, "imap." + domain});
  if (std::find(e.ulasan.begin(), e.ulasan.end(), "mail." + domain) == e.ulasan.end())
    throw metin::Hata("mail." + domain + " bu sunucuya ulaşmıyor; DNS'te A kaydı sunucu IP'sini göstermeli");

  // The fixed certificate name keeps the files under the folder CanliKlasor points to. --expand
  // lets a later run add names to the same certificate, and --keep-until-expiring avoids a new one
  // while the present one is still good.
  std::vector<std::string> args = {"certonly",    "--webroot",
                                   "-w",          kAcmeKoku,
                                   "--cert-name", "mail." + domain,
                                   "--non-interactive", "--agree-tos",
                                   "--register-unsafely-without-email", "--keep-until-expiring",
                                   "--expand",    "--key-type",
                                   "ecdsa"};
  for (const auto& ad : e.ulasan) {
    args.push_back("-d");
    args.push_back(ad);
  }
  // The probe has used up part of the wait, so the time is checked again and certbot gets only
  // what remains.
  certbotIcinSureVar(a, son);
  if (auto hata = runCertbot(a, args, certbotSuresi(a.an(), son)))
    throw metin::Hata("Let's Encrypt sertifika vermedi: " + *hata);

  // The certificate stays on disk when loading it fails, and the message says so, to tell this
  // apart from a refused request.
  try {
    writeMailSNI(a);
  } catch (const std::exception& h) {
    throw metin::Hata(std::string("sertifika alındı ama posta sunucusuna yüklenemedi: ") + h.what());
  }
  std::string mesaj = "Posta sertifikası alındı: " + metin::Birlestir(e.ulasan, ", ") + ".";
  if (!e.hatalar.empty()) mesaj += " Eklenemeyenler: " + metin::Birlestir(e.hatalar, "; ") + ".";
  return mesaj;
}

}  // namespace ajan::posta
