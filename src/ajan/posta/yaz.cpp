/*
 * Turns the panel's mail settings into the lookup files of Postfix and Dovecot and brings keys,
 * folders, certificates and auto-replies into line with them. All texts are built in memory first,
 * so a missing site or password throws before any table changes; old password hashes are carried
 * over from the users file, which is therefore read before it is replaced. The tables are applied
 * as one change and rolled back if the ownership step or the Postfix reload fails. The steps after
 * that work on the new tables and no longer undo them.
 */
#include "ajan/posta/yaz.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "ajan/ajan.h"
#include "ajan/degisim.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/posta/dkim.h"
#include "ajan/posta/klasor.h"
#include "ajan/posta/otomatik.h"
#include "ajan/posta/sni.h"
#include "ajan/posta/yollar.h"
#include "ajan/sertifika/sertifika.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "metin/zaman.h"
#include "ozet/bcrypt.h"

namespace ajan::posta {

namespace {

constexpr size_t kSatirEnCok = 64 * 1024;
// bcrypt's cost is a power of two: 10 means 1024 rounds, and each step up doubles the time per new
// password.
constexpr int kBcryptMaliyeti = 10;

std::optional<gid_t> DovecotGrubu(std::string* hata = nullptr) {
  group gr{};
  group* sonuc = nullptr;
  // ERANGE means the group's entry, member list included, did not fit; the buffer doubles from
  // 16384 bytes until it does.
  std::vector<char> tampon(16384);
  while (::getgrnam_r("dovecot", &gr, tampon.data(), tampon.size(), &sonuc) == ERANGE) tampon.resize(tampon.size() * 2);
  if (!sonuc) {
    if (hata) *hata = "dovecot grubu bulunamadı";
    return std::nullopt;
  }
  return gr.gr_gid;
}

// The mail folder root, opened without following a link; none when missing.
metin::Fd PostaKokuAc() {
  return metin::Fd(::open(kPostaKoku, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Waits until 1.1 s after the start of the current whole second: a change
// made now then lies in a later second than anything that read the old files.
void SaniyeBekle(const Ajan& a) {
  auto simdi = std::chrono::system_clock::now().time_since_epoch();
  // At 300 ms into a second the wait is 800 ms and ends 100 ms into the next; at 999 ms it is 101
  // ms.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(simdi).count() % 1000;
  a.uyu(std::chrono::milliseconds(1100 - ms));
}

// Dovecot reloads its users file only when the file's size or its mtime in
// whole seconds differs from the copy it holds. A new quota of the same width
// (1024M to 2048M) or a new hash keeps the size, so a file written in the
// same second as the one it replaces could go unseen for good: wait until the
// clock has left that second first (no wait when it already has).
void KullanicilarSaniyesiniGec(const Ajan& a) {
  struct stat st{};
  // With no file there is no older copy to be mistaken for the new one.
  if (::stat(kKullanicilar, &st) != 0) return;
  int64_t simdi = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // 100 ms past the boundary: file times come from a clock that may lag a tick.
  int64_t hedef = (int64_t(st.st_mtim.tv_sec) + 1) * 1000 + 100;
  // A file dated second 100 gives a target of 101100 ms, so at 100400 ms the wait is 700 ms.
  if (simdi >= hedef) return;
  // A file dated ahead of the clock (the clock was set back) costs no more than this.
  a.uyu(std::chrono::milliseconds(std::min<int64_t>(hedef - simdi, 1100)));
}

}  // namespace

PostaMetinleri postaMetinleri(const ajanproto::PostaAyar& ayar, const std::map<std::string, std::string>& ozetler,
                              const std::function<void(const std::string&)>& alanHazirla,
                              const std::function<std::string(const std::string&)>& ozetle) {
  PostaMetinleri m;
  std::vector<const ajanproto::PostaAlan*> alanlar;
  // Mailboxes of all domains are gathered before the first forward is handled, because a forward
  // may point to a mailbox in a domain that comes later.
  std::set<std::string> kutular;
  if (ayar.Alanlar) {
    for (const auto& a : *ayar.Alanlar) {
      alanlar.push_back(&a);
      if (a.Kutular)
        for (const auto& k : *a.Kutular) kutular.insert(k.Ad + "@" + a.Domain);
    }
  }
  std::stable_sort(alanlar.begin(), alanlar.end(),
                   [](const ajanproto::PostaAlan* x, const ajanproto::PostaAlan* y) { return x->Domain < y->Domain; });

  for (const auto* alan : alanlar) {
    const std::string& d = alan->Domain;
    // Runs before the domain's lines are added; if it throws, no text is returned and no table is
    // written.
    alanHazirla(d);
    m.alanAdlari += d + " OK\n";
    m.dkimHaritasi += d + " " + kDKIMSecici + "\n";
    if (alan->Kutular) {
      for (const auto& k : *alan->Kutular) {
        const std::string adres = k.Ad + "@" + d;
        std::string ozet;
        // A given password is hashed and counted, an empty one keeps the stored hash, and an
        // address with neither is refused, so no mailbox is written without a hash. The prefix
        // tells Dovecot the scheme.
        if (!k.Parola.empty()) {
          ozet = "{BLF-CRYPT}" + ozetle(k.Parola);
          ++m.ozetlenen;
        } else if (auto o = ozetler.find(adres); o != ozetler.end()) {
          ozet = o->second;
        } else {
          throw metin::Hata(adres + " için parola gerekli");
        }
        m.kutular += adres + " " + d + "/" + k.Ad + "/\n";
        m.gonderenler += adres + " " + adres + "\n";
        // A passwd-style line: the five fields between hash and extra field stay empty.
        // readMailHashes reads the first two fields back, so their order must not change.
        m.kullanicilar += fmt::format("{}:{}::::::userdb_quota_rule=*:storage={}M\n", adres, ozet, k.Kota);
      }
    }
    for (const auto& y : alan->Yonlendirmeler) {
      const std::string adres = y.Ad + "@" + d;
      std::vector<std::string> hepsi, yerel;
      if (y.Hedefler)
        for (const auto& h : *y.Hedefler) {
          hepsi.push_back(h);
          if (kutular.count(h)) yerel.push_back(h);
        }
      m.yonlendirmeler += adres + " " + metin::Birlestir(hepsi, ",") + "\n";
      if (!yerel.empty() && !kutular.count(adres)) m.gonderenler += adres + " " + metin::Birlestir(yerel, ",") + "\n";
    }
  }
  return m;
}

bool mailInstalled() { return Var(kPostfixKlasoru) && Var(kKullanicilar); }

std::map<std::string, std::string> readMailHashes() {
  std::map<std::string, std::string> out;
  std::string icerik;
  if (!DosyaOku(kKullanicilar, icerik)) throw metin::Hata(SistemHatasi("open", kKullanicilar, errno));
  size_t bas = 0;
  while (bas < icerik.size()) {
    size_t son = icerik.find('\n', bas);
    if (son == std::string::npos) son = icerik.size();
    // The limit is checked before the line is parsed; one overlong line fails the whole read and
    // does not silently drop a mailbox.
    if (son - bas > kSatirEnCok) throw metin::Hata("read " + std::string(kKullanicilar) + ": satır çok uzun");
    std::string_view satir(icerik.data() + bas, son - bas);
    bas = son + 1;
    auto c1 = satir.find(':');
    if (c1 == std::string_view::npos || c1 == 0) continue;
    // The hash is what lies between the first and second colon, or the rest of the line when there
    // is no second. For a repeated address the last line wins.
    auto geri = satir.substr(c1 + 1);
    auto c2 = geri.find(':');
    out[std::string(satir.substr(0, c1))] = std::string(c2 == std::string_view::npos ? geri : geri.substr(0, c2));
  }
  return out;
}

void protectMailUsers() {
  std::string hata;
  auto gid = DovecotGrubu(&hata);
  if (!gid) throw metin::Hata(hata);
  int r;
  while ((r = ::chown(kKullanicilar, 0, *gid)) != 0 && errno == EINTR) {
  }
  if (r != 0) throw metin::Hata(SistemHatasi("chown", kKullanicilar, errno));
  // The group is set before this mode, so the group read right goes to dovecot and not to
  // whichever group the file had before.
  if (::chmod(kKullanicilar, 0640) != 0) throw metin::Hata(SistemHatasi("chmod", kKullanicilar, errno));
}

void trashMaildir(const Ajan& a, const std::string& adres) {
  auto at = adres.find('@');
  if (at == std::string::npos) return;
  const std::string ad = adres.substr(0, at), domain = adres.substr(at + 1);
  const std::string yol = std::string(kPostaKoku) + "/" + domain + "/" + ad;
  try {
    metin::Fd kok = PostaKokuAc();
    if (!kok) return;
    struct stat st{};
    // Each level is looked up from an open folder and without following a link. A missing domain
    // or mailbox folder is normal for a box that never got mail, and ends quietly.
    if (::fstatat(kok.get(), domain.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    metin::Fd d = KlasorAc(kok.get(), domain, std::string(kPostaKoku) + "/" + domain);
    if (::fstatat(d.get(), ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    mkdirAll(kSilinenKoku, 0700);
    // The time in the name keeps the folder apart from that of an earlier mailbox with the same
    // address.
    AgacTasi(d.get(), ad, yol, std::string(kSilinenKoku) + "/posta-" + adres + "-" + metin::Damga(a.saat()));
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("posta klasörü taşınamadı: ") + e.what());
  }
}

void writeMail(Ajan& a, const std::optional<ajanproto::PostaAyar>& ayar) {
  if (!ayar) throw metin::Hata("posta ayarı gönderilmedi");
  if (auto h = ayar->Validate()) throw metin::Hata(*h);
  if (!mailInstalled()) throw metin::Hata("e-posta sunucusu kurulu değil (server/08-eposta.sh)");
  std::map<std::string, std::string> ozetler;
  try {
    ozetler = readMailHashes();
  } catch (const std::exception& e) {
    throw metin::Hata(std::string("posta kullanıcıları okunamadı: ") + e.what());
  }

  PostaMetinleri m = postaMetinleri(
      *ayar, ozetler,
      [](const std::string& d) {
        struct stat st{};
        if (::stat((siteRoot(d) + "/public").c_str(), &st) != 0) throw metin::Hata(d + " bu sunucuda bir site değil");
        try {
          ensureDKIMKey(d);
        } catch (const std::exception& e) {
          throw metin::Hata(d + " DKIM anahtarı: " + e.what());
        }
      },
      [](const std::string& p) { return ozet::Bcrypt(p, kBcryptMaliyeti); });

  changeSet set;
  set.add(kAlanAdlari, std::move(m.alanAdlari));
  set.add(kKutular, std::move(m.kutular));
  set.add(kGonderenler, std::move(m.gonderenler));
  set.add(kYonlendirmeler, std::move(m.yonlendirmeler));
  set.add(kDKIMHaritasi, std::move(m.dkimHaritasi));
  change& kullanicilar = set.add(kKullanicilar, std::move(m.kullanicilar), 0640);
  // Without the group the file is still root's alone; protectMailUsers then
  // reports the missing group and the old files come back.
  kullanicilar.owner = 0;
  kullanicilar.group = DovecotGrubu().value_or(0);
  // The wait comes directly before the change, since it is measured against the users file about
  // to be replaced.
  KullanicilarSaniyesiniGec(a);
  set.apply();

  try {
    protectMailUsers();
  } catch (...) {
    // The rollback replaces the users file once more, so the same wait applies, and the restored
    // file needs its owner and mode set again. Failures in that repair are dropped in favour of
    // the first error.
    KullanicilarSaniyesiniGec(a);
    set.rollback();
    try {
      protectMailUsers();
    } catch (...) {
    }
    throw;
  }
  try {
    // Only Postfix is told to reload; Dovecot notices the changed users file itself.
    a.run("postfix", {"reload"});
  } catch (const std::exception& e) {
    std::string ilk = e.what();
    KullanicilarSaniyesiniGec(a);
    set.rollback();
    try {
      protectMailUsers();
    } catch (...) {
    }
    try {
      a.run("postfix", {"reload"});
    } catch (...) {
    }
    throw metin::Hata("Postfix ayarı yüklenemedi: " + ilk);
  }

  // Folders move only once the new tables are loaded and can no longer be rolled back; otherwise a
  // restored mailbox could find its mail gone.
  for (const auto& s : ayar->Silinen) trashMaildir(a, s);

  try {
    // Must follow the change above, because mailDomains reads the domain list from the file just
    // written.
    writeMailSNI(a);
  } catch (const std::exception& e) {
    throw metin::Hata(std::string("posta sertifikaları yüklenemedi: ") + e.what());
  }

  if (ayar->Alanlar) {
    std::vector<const ajanproto::PostaAlan*> alanlar;
    for (const auto& al : *ayar->Alanlar) alanlar.push_back(&al);
    std::stable_sort(alanlar.begin(), alanlar.end(),
                     [](const ajanproto::PostaAlan* x, const ajanproto::PostaAlan* y) { return x->Domain < y->Domain; });
    for (const auto* al : alanlar) {
      if (!al->Kutular) continue;
      for (const auto& k : *al->Kutular) {
        try {
          // Called for mailboxes without an auto-reply too, since an absent value is what removes
          // an earlier script.
          writeVacation(a, k.Ad, al->Domain, k.Otomatik);
        } catch (const std::exception& e) {
          throw metin::Hata(k.Ad + "@" + al->Domain + " otomatik yanıt: " + e.what());
        }
      }
    }
  }

  // Skipped when no password was hashed and no mailbox removed, so a plain quota change returns
  // without this delay.
  if (m.ozetlenen > 0 || !ayar->Silinen.empty()) SaniyeBekle(a);
}

}  // namespace ajan::posta

namespace ajan {

void trashMailDomain(Ajan& a, const std::string& domain) {
  using namespace posta;
  {
    metin::Fd kok = PostaKokuAc();
    struct stat st{};
    if (kok && ::fstatat(kok.get(), domain.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // If the trash folder cannot be made, the mail stays where it is and the removal of key and
      // certificate goes on.
      bool silinen_var = true;
      try {
        mkdirAll(kSilinenKoku, 0700);
      } catch (const std::exception&) {
        silinen_var = false;
      }
      if (silinen_var) {
        try {
          AgacTasi(kok.get(), domain, std::string(kPostaKoku) + "/" + domain,
                   std::string(kSilinenKoku) + "/" + domain + "-posta-" + metin::Damga(a.saat()));
        } catch (const std::exception& e) {
          metin::Gunluk(std::string("posta klasörü taşınamadı: ") + e.what());
        }
      }
    }
  }
  ::unlink(dkimKeyPath(domain).c_str());
  // The certificate goes before the SNI files are rewritten: sniMetinleri skips a domain without
  // one, so no line is left naming deleted key files.
  deleteCert(a, "mail." + domain);
  try {
    writeMailSNI(a);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("posta SNI ayarı yenilenemedi: ") + e.what());
  }
}

}  // namespace ajan
