/*
 * Runs restic for the agent and turns its output into snapshot lists, sizes and status. Settings
 * are read from the env file for each command, become the child's whole environment, and runRestic
 * returns standard output or throws a message with the repository password masked. The snapshot
 * list passes from restic's JSON through parseSnapshots into a cache on the Ajan object, guarded
 * by cacheMu and dropped when a job's status file changes. Site checks, restore sizes and the
 * free-space test build on this, and backupInfo gathers the state into one answer.
 */
#include "ajan/yedek/restic.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "ajan/ajan.h"
#include "ajan/dosya/arsiv.h"
#include "ajan/ortak.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/json.h"
#include "metin/metin.h"

namespace ajan {

namespace {

constexpr size_t kSatirSiniri = 64 * 1024;
constexpr const char* kMaske = "xxxxx";
constexpr int64_t kOnbellekSuresi = 60;

// The user part of an address after any backend prefix: the start of the
// password and its length, or npos when the address carries none.
std::pair<size_t, size_t> parolaYeri(const std::string& depo) {
  auto sema = depo.find("://");
  if (sema == std::string::npos) return {std::string::npos, 0};
  size_t bas = sema + 3;
  // The search ends at the host part, so an '@' later in the path is not taken for the end of a
  // password.
  size_t son = depo.find_first_of("/?#", bas);
  if (son == std::string::npos) son = depo.size();
  // The last '@' counts, so a password that itself holds an '@' is covered whole.
  auto at = depo.rfind('@', son == 0 ? 0 : son - 1);
  if (at == std::string::npos || at < bas) return {std::string::npos, 0};
  auto iki = depo.find(':', bas);
  if (iki == std::string::npos || iki > at) return {std::string::npos, 0};
  return {iki + 1, at - iki - 1};
}

int HexDeger(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes: "p%40s" becomes "p@s", since 4 * 16 + 0 is 64. An incomplete or
// non-hexadecimal escape is copied as it stands.
std::string YuzdeCoz(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDeger(s[i + 1]) >= 0 && HexDeger(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDeger(s[i + 1]) * 16 + HexDeger(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void HepsiniDegistir(std::string& s, const std::string& eski, const std::string& yeni) {
  if (eski.empty()) return;
  // The search goes on behind the inserted text; otherwise a password such as "x", which the mask
  // contains, would be replaced for ever.
  for (size_t p = s.find(eski); p != std::string::npos; p = s.find(eski, p + yeni.size())) s.replace(p, eski.size(), yeni);
}

bool RakamMi(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes digits only and has no overflow check; rfc3339 passes at most four characters, after
// testing that they are digits.
int Sayi(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// restic on the agent's own search path.
bool ResticVar() {
  const char* path = std::getenv("PATH");
  for (auto& d : metin::Bol(path ? path : "", ':')) {
    // An empty PATH entry means the current directory, as in a shell.
    std::string p = (d.empty() ? std::string(".") : d) + "/restic";
    if (::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

// One shared, changeable object: the path functions below read it at each call, so a changed
// folder takes effect at once.
YedekYollari& yedekYollari() {
  static YedekYollari y;
  return y;
}

std::string sonJSONYolu() { return yedekYollari().durum + "/son.json"; }
std::string geriJSONYolu() { return yedekYollari().durum + "/geri.json"; }

std::map<std::string, std::string> parseResticEnv(std::string_view metin) {
  std::map<std::string, std::string> out;
  while (!metin.empty()) {
    auto nl = metin.find('\n');
    std::string_view satir = metin.substr(0, nl);
    // A line too long to read ends the reading where it starts.
    if (satir.size() > kSatirSiniri) break;
    // The rest is moved on before any test, so that every `continue` below still makes progress.
    metin = nl == std::string_view::npos ? std::string_view() : metin.substr(nl + 1);
    satir = metin::Kirp(satir);
    if (satir.empty() || satir[0] == '#') continue;
    auto esit = satir.find('=');
    if (esit == std::string_view::npos) continue;
    std::string anahtar(satir.substr(0, esit));
    // This filter decides what may enter restic's environment. The key is not trimmed at the
    // equals sign, and a line starting with "export " fails the prefix test.
    if (!metin::BasliyorMu(anahtar, "RESTIC_") && !metin::BasliyorMu(anahtar, "AWS_") &&
        !metin::BasliyorMu(anahtar, "B2_"))
      continue;
    std::string_view deger = satir.substr(esit + 1);
    auto tirnak = [](char c) { return c == '"' || c == '\''; };
    while (!deger.empty() && tirnak(deger.front())) deger.remove_prefix(1);
    while (!deger.empty() && tirnak(deger.back())) deger.remove_suffix(1);
    out[anahtar] = std::string(deger);
  }
  return out;
}

std::map<std::string, std::string> readResticEnv() {
  std::string metin;
  if (!DosyaOku(yedekYollari().env, metin))
    throw metin::Hata("yedekleme kurulu değil (server/05-yedekleme.sh çalıştırılmamış)");
  auto ayar = parseResticEnv(metin);
  auto it = ayar.find("RESTIC_REPOSITORY");
  // An empty address counts as a missing one, so callers may rely on a non-empty
  // RESTIC_REPOSITORY.
  if (it == ayar.end() || it->second.empty()) throw metin::Hata("restic.env içinde RESTIC_REPOSITORY yok");
  return ayar;
}

std::vector<std::string> resticOrtami(const std::map<std::string, std::string>& ayar) {
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root"};
  // The cache folder is placed here, with a default, and skipped in the loop, so the variable
  // appears just once.
  auto onbellek = ayar.find("RESTIC_CACHE_DIR");
  env.push_back("RESTIC_CACHE_DIR=" + (onbellek != ayar.end() ? onbellek->second : std::string("/var/cache/restic")));
  for (auto& [k, v] : ayar)
    if (k != "RESTIC_CACHE_DIR") env.push_back(k + "=" + v);
  return env;
}

metin::Komut resticCmd(const std::vector<std::string>& args) {
  auto ayar = readResticEnv();
  metin::Komut k;
  k.argv.push_back("restic");
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.ortam = resticOrtami(ayar);
  // The streams must stay apart: the JSON parsers read cikti, while the error message quotes
  // hata_cikti.
  k.ciktiyi_ayir = true;
  return k;
}

// Four lines "a", "b", "c", "d" give "b / c / d"; text of up to three lines keeps its line breaks.
std::string stderrOzeti(std::string_view s) {
  std::string kirpik(metin::Kirp(s));
  auto satirlar = metin::Bol(kirpik, '\n');
  if (satirlar.size() <= 3) return kirpik;
  std::vector<std::string> son(satirlar.end() - 3, satirlar.end());
  return metin::Birlestir(son, " / ");
}

std::string runRestic(const Ajan& a, const std::vector<std::string>& args, std::chrono::milliseconds sinir) {
  auto k = resticCmd(args);
  k.sinir = sinir;
  std::string depo;
  // The address is taken from the environment this command really gets, not from a second reading
  // of the file. 18 is the length of "RESTIC_REPOSITORY=", and the equals sign keeps longer
  // variable names from matching.
  for (auto& e : *k.ortam)
    if (metin::BasliyorMu(e, "RESTIC_REPOSITORY=")) depo = e.substr(18);
  auto s = a.calistir(k);
  if (s.Basarili()) return std::move(s.cikti);
  std::string alt = args.empty() ? std::string() : args[0];
  // The deadline is tested before the general failure so the message names it. Only the subcommand
  // and the whole seconds go in, so nothing needs masking.
  if (s.sure_doldu)
    throw metin::Hata("restic " + alt + ": " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(sinir).count()) +
                      " saniyede bitmedi, durduruldu");
  throw metin::Hata(sifreGizle("restic " + alt + ": " + s.DurumMetni() + ": " + stderrOzeti(s.hata_cikti), depo));
}

std::string depoMaskele(const std::string& depo) {
  auto [bas, uz] = parolaYeri(depo);
  if (bas == std::string::npos) return depo;
  return depo.substr(0, bas) + kMaske + depo.substr(bas + uz);
}

std::string sifreGizle(const std::string& metin, const std::string& depo) {
  auto [bas, uz] = parolaYeri(depo);
  std::string out = metin;
  if (bas == std::string::npos || uz == 0) return out;
  // The whole address first, so that its other parts stay readable.
  HepsiniDegistir(out, depo, depoMaskele(depo));
  std::string parola = depo.substr(bas, uz);
  HepsiniDegistir(out, parola, kMaske);
  // An error text may show the password decoded instead of as written in the address, so "p%40s"
  // is also masked where it appears as "p@s".
  HepsiniDegistir(out, YuzdeCoz(parola), kMaske);
  return out;
}

bool resticSnapshot::site(std::string& domain) const {
  for (auto& t : Tags)
    if (metin::BasliyorMu(t, "site:")) {
      domain = t.substr(5);
      return true;
    }
  // Cleared so that a caller reusing its variable does not keep the domain of an earlier snapshot.
  domain.clear();
  return false;
}

std::vector<resticSnapshot> parseSnapshots(std::string_view metin) {
  std::vector<resticSnapshot> out;
  try {
    auto j = metin::json::parse(metin);
    if (!j.is_array()) throw metin::Hata("restic çıktısı okunamadı: dizi bekleniyordu");
    for (auto& e : j) {
      // One element of the wrong kind rejects the whole list instead of giving a shortened one.
      if (!e.is_object()) throw metin::Hata("restic çıktısı okunamadı: nesne bekleniyordu");
      resticSnapshot s;
      ajanproto::JAl(e, "time", s.Time);
      ajanproto::JAl(e, "tags", s.Tags);
      ajanproto::JAl(e, "id", s.ID);
      ajanproto::JAl(e, "short_id", s.ShortID);
      out.push_back(std::move(s));
    }
  } catch (const metin::Hata&) {
    // Our own messages pass unchanged; only foreign exceptions get the prefix below.
    throw;
  } catch (const std::exception& e) {
    throw metin::Hata(std::string("restic çıktısı okunamadı: ") + e.what());
  }
  return out;
}

std::vector<resticSnapshot> listSnapshots(const Ajan& a, const std::vector<std::string>& ek) {
  std::vector<std::string> args = {"snapshots", "--json", "--no-lock"};
  // The extra arguments follow the flags; snapshotForSite uses them to name a single snapshot.
  args.insert(args.end(), ek.begin(), ek.end());
  return parseSnapshots(runRestic(a, args));
}

// Checks the fixed positions first, then an optional fraction, which is dropped, then the zone.
// "2026-12-17T03:30:00+03:00" has an offset of (3 * 60 + 0) * 60 = 10800 seconds, which is
// subtracted to give 00:30 UTC. `unix` is written only on success.
bool rfc3339(std::string_view s, int64_t& unix) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return false;
  // Sayi needs pure digits, so each position it will read is tested before the fields are
  // converted.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (s[i] < '0' || s[i] > '9') return false;
  std::tm t{};
  t.tm_year = Sayi(s.substr(0, 4)) - 1900;
  t.tm_mon = Sayi(s.substr(5, 2)) - 1;
  t.tm_mday = Sayi(s.substr(8, 2));
  t.tm_hour = Sayi(s.substr(11, 2));
  t.tm_min = Sayi(s.substr(14, 2));
  t.tm_sec = Sayi(s.substr(17, 2));
  // A second of 60 is let through for leap seconds.
  if (t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 60)
    return false;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t bas = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == bas) return false;
  }
  int64_t kayma = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':' &&
             RakamMi(s.substr(i + 1, 2)) && RakamMi(s.substr(i + 4, 2))) {
    kayma = (Sayi(s.substr(i + 1, 2)) * 60 + Sayi(s.substr(i + 4, 2))) * 60;
    if (s[i] == '-') kayma = -kayma;
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  // timegm reads the fields as UTC whatever the process's time zone, so only the written offset
  // has to be removed.
  unix = static_cast<int64_t>(::timegm(&t)) - kayma;
  return true;
}

int64_t modTime(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

namespace {

// The time of the last finished backup or restore record.
int64_t SonCalisma() {
  int64_t son = modTime(sonJSONYolu());
  int64_t geri = modTime(geriJSONYolu());
  return geri > son ? geri : son;
}

// Called with cacheMu held.
bool OnbellekTaze(const Ajan& a, int64_t simdi, int64_t calisma) {
  const auto& c = a.snapCache;
  // A list taken at 1000 serves until 1059. A clock set back before `at` makes it stale, as does
  // any change of the run stamp, even to an older one; `at` of 0 means nothing was stored yet.
  return c.at != 0 && simdi - c.at < kOnbellekSuresi && simdi >= c.at && c.lastRun == calisma;
}

}  // namespace

std::vector<ajanproto::Anlik> snapshots(Ajan& a, std::string& hata) {
  // Held while restic runs, so simultaneous callers wait and then share one listing. The caller
  // must not hold cacheMu already.
  std::lock_guard<std::mutex> kilit(a.cacheMu);
  // Read before the listing: a job finishing meanwhile leaves an older stamp in the cache, and the
  // next call lists again.
  int64_t calisma = SonCalisma();
  int64_t simdi = a.saat();
  auto& c = a.snapCache;
  if (OnbellekTaze(a, simdi, calisma)) {
    hata = c.err;
    return c.list;
  }
  std::vector<ajanproto::Anlik> liste;
  std::string err;
  try {
    for (auto& s : listSnapshots(a)) {
      ajanproto::Anlik an;
      std::string domain;
      if (s.site(domain)) an.Site = domain;
      else if (std::find(s.Tags.begin(), s.Tags.end(), "sistem") == s.Tags.end()) continue;
      an.ID = s.ID;
      an.Kisa = s.ShortID;
      int64_t z = 0;
      if (rfc3339(s.Time, z)) an.Zaman = z;
      liste.push_back(std::move(an));
    }
    // Snapshots of the same second keep restic's order.
    std::stable_sort(liste.begin(), liste.end(),
                     [](const ajanproto::Anlik& x, const ajanproto::Anlik& y) { return x.Zaman > y.Zaman; });
  } catch (const std::exception& e) {
    liste.clear();
    err = e.what();
  }
  // A failure is stored too, with an empty list, so a broken repository does not start restic
  // again on every call within the minute.
  c.at = simdi;
  c.lastRun = calisma;
  c.list = liste;
  c.err = err;
  hata = err;
  return liste;
}

std::string snapshotForSite(const Ajan& a, const std::string& yedek_id, const std::string& domain) {
  // Tested before the identifier becomes an argument of restic.
  if (!ajanproto::YedekIDRe(yedek_id)) throw metin::Hata("geçersiz yedek kimliği");
  std::vector<resticSnapshot> l;
  try {
    l = listSnapshots(a, {yedek_id});
  } catch (const std::exception&) {
    throw metin::Hata("yedek bulunamadı");
  }
  if (l.size() != 1) throw metin::Hata("yedek bulunamadı");
  std::string site;
  // The tag ties a snapshot to its site; without this comparison one site could be given another's
  // files.
  if (!l[0].site(site) || site != domain) throw metin::Hata("bu yedek bu siteye ait değil");
  // The identifier goes on into restic's own arguments: only what the rule allows.
  if (!ajanproto::YedekIDRe(l[0].ID)) throw metin::Hata("yedek bulunamadı");
  return l[0].ID;
}

namespace {

std::string BoyutlarYolu() { return yedekYollari().durum + "/boyutlar.json"; }

// Lower-case hexadecimal of `en_az` to 64 digits: restic's summary names the
// snapshot by its short identifier, a restore by the full one.
bool Kimlik(std::string_view id, size_t en_az) {
  return id.size() >= en_az && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// [[identifier, bytes], ...], oldest first; anything unreadable counts as
// nothing recorded.
metin::json BoyutKaydi() {
  std::string metin;
  if (!DosyaOku(BoyutlarYolu(), metin)) return metin::json::array();
  try {
    auto j = metin::json::parse(metin);
    if (j.is_array()) return j;
  } catch (const std::exception&) {
  }
  return metin::json::array();
}

}  // namespace

void recordSnapshotSize(const std::string& id, int64_t bayt, size_t sinir) {
  if (!Kimlik(id, 8) || bayt < 0 || sinir == 0) return;
  metin::json yeni = metin::json::array();
  // An older record of the same identifier is left out, so the new one goes to the end as the
  // newest.
  for (auto& e : BoyutKaydi())
    if (!(e.is_array() && !e.empty() && e[0] == id)) yeni.push_back(std::move(e));
  yeni.push_back(metin::json::array({id, bayt}));
  // The oldest stand first: with a limit of 3 and four records, the first one is dropped.
  if (yeni.size() > sinir) yeni.erase(yeni.begin(), yeni.begin() + static_cast<std::ptrdiff_t>(yeni.size() - sinir));
  // Reading and rewriting take no lock here; a backup run does both while holding lockBackup.
  writeAtomic(BoyutlarYolu(), metin::JSONYaz(yeni), 0600);
}

int64_t recordedSnapshotSize(const std::string& tam) {
  if (!Kimlik(tam, 64)) return -1;
  int64_t bulunan = -1;
  int n = 0;
  for (const auto& e : BoyutKaydi()) {
    // Types are tested before reading, because a wrong one would make the JSON getters throw.
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number_integer()) continue;
    const auto& id = e[0].get_ref<const std::string&>();
    if (!Kimlik(id, 8) || !metin::BasliyorMu(tam, id)) continue;
    bulunan = e[1].get<int64_t>();
    ++n;
  }
  // Two records under one prefix cannot tell which snapshot they were.
  return n == 1 && bulunan >= 0 ? bulunan : -1;
}

std::string snapshotForSiteCached(Ajan& a, const std::string& yedek_id, const std::string& domain) {
  if (ajanproto::YedekIDRe(yedek_id)) {
    // `bulunan` points into the cached list, so it is used and its ID copied under this lock. The
    // lock ends before restic may be started below.
    std::lock_guard<std::mutex> kilit(a.cacheMu);
    if (OnbellekTaze(a, a.saat(), SonCalisma())) {
      const ajanproto::Anlik* bulunan = nullptr;
      int n = 0;
      for (const auto& s : a.snapCache.list)
        if (metin::BasliyorMu(s.ID, yedek_id)) {
          bulunan = &s;
          ++n;
        }
      // A cached listing error has an empty list, so n is 0 and restic is asked.
      if (n == 1 && bulunan->Site == domain && ajanproto::YedekIDRe(bulunan->ID)) return bulunan->ID;
    }
  }
  // Anything the list does not settle gets restic's own answer and errors.
  return snapshotForSite(a, yedek_id, domain);
}

int64_t restoreSize(const Ajan& a, const std::string& tam) {
  if (int64_t b = recordedSnapshotSize(tam); b >= 0) return b;
  std::string cikti = runRestic(a, {"stats", "--json", "--no-lock", "--mode", "restore-size", tam});
  // Stays negative when the output does not parse or is no object, which becomes the error below.
  int64_t boyut = -1;
  try {
    auto j = metin::json::parse(cikti);
    if (j.is_object()) ajanproto::JAl(j, "total_size", boyut);
  } catch (const std::exception&) {
  }
  if (boyut < 0) throw metin::Hata("restic stats: çıktı okunamadı");
  return boyut;
}

void checkRestoreSpace(const std::string& klasor, int64_t bayt) {
  struct statvfs s{};
  // An unreadable file system counts as full, as elsewhere in the agent.
  uint64_t bos = ::statvfs(klasor.c_str(), &s) == 0 ? static_cast<uint64_t>(s.f_bavail) * s.f_frsize : 0;
  uint64_t gereken = static_cast<uint64_t>(bayt < 0 ? 0 : bayt);
  // The first comparison guards the unsigned subtraction, which would wrap to a huge number when
  // less is free than needed. Needing 10 GiB with 11 GiB free leaves 1 GiB, below the reserve, so
  // it throws.
  if (bos >= gereken && bos - gereken >= dosya::kEnAzBosYer) return;
  auto mib = [](uint64_t b) { return std::to_string(b >> 20); };
  throw metin::Hata("diskte yeterli boş yer yok: yedek açılınca " + mib(gereken) + " MiB yazacak, boş yer " +
                    mib(bos) + " MiB (en az " + mib(dosya::kEnAzBosYer) + " MiB boş kalmalı)");
}

int64_t parseTimerTime(std::string_view s) {
  // "Thu 2026-12-17 03:30:00 UTC"
  auto p = metin::Bol(s, ' ');
  if (p.size() != 4) return 0;
  static const char* gunler[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  if (std::none_of(std::begin(gunler), std::end(gunler), [&](const char* g) { return p[0] == g; })) return 0;
  // The zone name is checked only for its form and the time is then read as UTC, so the text must
  // have been printed in UTC.
  if (p[3].empty() || !std::all_of(p[3].begin(), p[3].end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return 0;
  int64_t unix = 0;
  if (!rfc3339(p[1] + "T" + p[2] + "Z", unix)) return 0;
  return unix;
}

int64_t nextTimerRun(const Ajan& a) {
  metin::Komut k{{"systemctl", "show", "-p", "NextElapseUSecRealtime", "--value", kYedekTimer}};
  // TZ=UTC makes systemctl print the time in the zone parseTimerTime assumes.
  k.ortam = std::vector<std::string>{"TZ=UTC", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  k.ciktiyi_ayir = true;
  auto s = a.calistir(k);
  if (!s.Basarili()) return 0;
  return parseTimerTime(metin::Kirp(s.cikti));
}

ajanproto::YedekInfo backupInfo(Ajan& a) {
  ajanproto::YedekInfo y;
  std::map<std::string, std::string> ayar;
  try {
    ayar = readResticEnv();
  } catch (const metin::Hata&) {
    // Without settings or a restic program the answer keeps its default values and no command is
    // started.
    return y;
  }
  if (!ResticVar()) return y;
  const std::string& depo = ayar["RESTIC_REPOSITORY"];
  y.Kurulu = true;
  y.Depo = depoMaskele(depo);
  y.Yerel = metin::BasliyorMu(depo, "/");
  y.Calisiyor = a.unitActive(kYedekUnit);
  y.GeriYukleniyor = a.unitActive(kGeriUnit);
  y.Sonraki = nextTimerRun(a);
  ajanproto::YedekCalisma son;
  // A status file that cannot be read leaves its field unset instead of failing the answer.
  if (readJSON(sonJSONYolu(), son)) y.Son = std::move(son);
  ajanproto::GeriYukleme geri;
  if (readJSON(geriJSONYolu(), geri)) y.SonGeri = std::move(geri);
  std::string hata;
  y.Anliklar = snapshots(a, hata);
  // runRestic masks its own failures; this covers errors that reach the list by another way, such
  // as parsing.
  y.Hata = sifreGizle(hata, depo);
  return y;
}

}  // namespace ajan
