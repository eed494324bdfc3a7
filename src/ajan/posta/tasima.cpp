/*
 * Copies a mailbox from an old IMAP server with doveadm, in two processes. The starting side
 * checks the request, writes a settings file and a start record, and has systemd-run launch this
 * same program; the job finds both files again from the address alone, imports, removes duplicates
 * and records the outcome. The record must be written before the launch, because the job takes its
 * start time and last success from it. A stop flag shared by the signal handler and the doveadm
 * wrapper turns a stop request into a recorded failure.
 */
#include "ajan/posta/tasima.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include <fmt/format.h>

#include "ajan/ajan.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/posta/klasor.h"
#include "ajan/posta/yaz.h"
#include "ajan/posta/yollar.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/json.h"
#include "metin/metin.h"
#include "metin/surec.h"

namespace ajan::posta {

namespace {

std::string AyarYolu(const std::string& id) { return std::string(kTasimaAyarKlasoru) + "/" + id + ".conf"; }
std::string KayitYolu(const std::string& adres) { return std::string(kTasimaKayitKlasoru) + "/" + adres + ".json"; }

int64_t Simdi() { return static_cast<int64_t>(::time(nullptr)); }

// Written in place (the folder is root's own, mode 0700), mode 0600 before
// the first byte, so the old server's password is never readable by others.
void AyarYaz(const std::string& yol, const std::string& metin) {
  metin::Fd fd(::open(yol.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw metin::Hata(SistemHatasi("open", yol, errno));
  // The mode given to open counts only for a file it creates; a leftover file would keep its old
  // mode without this.
  if (::fchmod(fd.get(), 0600) != 0) throw metin::Hata(SistemHatasi("chmod", yol, errno));
  // write may take only part of the text, so `y` moves on by what was really written.
  for (size_t y = 0; y < metin.size();) {
    ssize_t n = ::write(fd.get(), metin.data() + y, metin.size() - y);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw metin::Hata(SistemHatasi("write", yol, errno));
    y += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result is checked too.
  if (fd.Kapat() != 0) throw metin::Hata(SistemHatasi("close", yol, errno));
}

std::string KendiYolu() {
  char buf[PATH_MAX];
  // readlink adds no terminating null; the returned length alone bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) throw metin::Hata(SistemHatasi("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

bool AdresBol(const std::string& adres, std::string& ad, std::string& domain) {
  auto at = adres.find('@');
  if (at == std::string::npos) return false;
  ad = adres.substr(0, at);
  domain = adres.substr(at + 1);
  return ajanproto::ValidPostaAd(ad) && ajanproto::ValidDomain(domain);
}

// --- the job's stop request ---
// systemctl stop sends SIGTERM: the running doveadm gets it too, and the job
// then ends through its failure path, so the record never stays "running".
std::atomic<pid_t> calisan{0};
// Once set it stays set, so each later step of the job sees the stop. The handler does nothing
// beyond atomic access and kill, which are allowed in a signal handler.
std::atomic<bool> durduruldu{false};

void DurSinyali(int) {
  durduruldu.store(true);
  pid_t p = calisan.load();
  if (p > 0) ::kill(p, SIGTERM);
}

metin::KomutSonucu Doveadm(std::vector<std::string> args, bool ayri) {
  metin::Komut k;
  k.argv.push_back("doveadm");
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.ciktiyi_ayir = ayri;
  // The pid is published before the flag is read. A signal that came just before the store found
  // no pid to stop, but left the flag set, and the check here catches it; one that comes after the
  // store is passed on by the handler.
  k.izle = [](pid_t p) {
    calisan.store(p);
    if (p > 0 && durduruldu.load()) ::kill(p, SIGTERM);
  };
  return metin::Calistir(k);
}

// Removes the settings file (and with it the old server's password) on every way out.
struct AyarSilici {
  std::string yol;
  ~AyarSilici() { ::unlink(yol.c_str()); }
};

}  // namespace

// The result goes into a unit name and a file name. The address itself would not do for the unit,
// since systemd reads an @ there as a template instance.
std::string tasimaID(const std::string& adres) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(adres.data()), adres.size(), h);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += hex[h[i] >> 4];
    out += hex[h[i] & 15];
  }
  return out;
}

std::string dovecotValue(const std::string& s, bool yuzde) {
  std::string out = "\"";
  for (char c : s) {
    // The extra character goes in front of the original: with `yuzde`, a"b%c becomes "a\"b%%c",
    // and without it the percent sign stays single.
    if (c == '\\' || c == '"') out += '\\';
    else if (c == '%' && yuzde) out += '%';
    out += c;
  }
  return out + "\"";
}

std::string tasimaAyari(const ajanproto::PostaKaynak& k) {
  std::string out = "# NORVIKANT Panel: geçici posta taşıma ayarı (iş bitince silinir).\n";
  // The server's own configuration comes first, and the lines below add the old server to it for
  // this one run.
  out += "!include /etc/dovecot/dovecot.conf\n";
  out += "imapc_host = " + k.Sunucu + "\n";
  out += "imapc_port = " + std::to_string(k.Port) + "\n";
  out += "imapc_ssl = imaps\n";
  out += "imapc_ssl_verify = yes\n";
  // Dovecot expands % in the user name but takes the password as written.
  out += "imapc_user = " + dovecotValue(k.Kullanici, true) + "\n";
  out += "imapc_password = " + dovecotValue(k.Parola, false) + "\n";
  out += "imapc_features = rfc822.size fetch-headers\n";
  out += "mail_prefetch_count = 20\n";
  return out;
}

std::string doveadmError(const std::string& cikti, const std::string& hata) {
  // Lower case lets one search match both the plain sentence and the IMAP response code
  // AUTHENTICATIONFAILED.
  std::string k = metin::Kucuk(cikti);
  if (k.find("authentication failed") != std::string::npos || k.find("authenticationfailed") != std::string::npos)
    return "eski sunucu kullanıcı adını veya parolayı kabul etmedi";
  if (k.find("connection refused") != std::string::npos || k.find("timed out") != std::string::npos ||
      k.find("connect(") != std::string::npos)
    return "eski sunucuya bağlanılamadı (sunucu adı ve 993 portu doğru mu?)";
  // Without a known cause the last line of the output is used, and `hata` only when there is no
  // output at all.
  std::string_view t = metin::Kirp(cikti);
  auto nl = t.rfind('\n');
  if (nl != std::string_view::npos) t.remove_prefix(nl + 1);
  if (t.size() > 300) {
    // t[n] is the first byte left out. With a two-byte letter at bytes 299 and 300, t[300] is a
    // continuation byte, n drops to 299, and the letter goes as a whole.
    size_t n = 300;
    // Whole characters only: never cut a UTF-8 sequence in two.
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    t = t.substr(0, n);
  }
  if (t.empty()) return hata;
  return std::string(t);
}

std::vector<std::string> tasimaAramasi(int64_t son_basarili) {
  if (son_basarili <= 0) return {"all"};
  time_t t = static_cast<time_t>(son_basarili);
  struct tm tm{};
  ::localtime_r(&t, &tm);
  // The day may fall to zero or below; mktime carries it into the month before. A start on 1 March
  // 2025 gives day -1, which becomes 2025-02-27.
  tm.tm_mday -= 2;
  tm.tm_hour = 12;  // midday: a change of daylight saving time cannot move the day
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  ::mktime(&tm);
  return {"since", fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)};
}

std::string tasimaMesaji(int64_t once, int64_t sonra) {
  // The count can fall during the copy when the owner deletes mail: 120 before and 150 after
  // reports 30 new, 120 and 110 reports 0.
  int64_t yeni = sonra - once;
  if (yeni < 0) yeni = 0;
  return fmt::format("Tamamlandı: kutuda {} posta var ({} yeni kopyalandı).", sonra, yeni);
}

std::map<std::string, ajanproto::PostaTasima> readTasimalar() {
  std::map<std::string, ajanproto::PostaTasima> out;
  for (const auto& yol : Glob(std::string(kTasimaKayitKlasoru) + "/*.json")) {
    struct stat st{};
    if (::stat(yol.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string icerik;
    if (!DosyaOku(yol, icerik)) continue;
    try {
      auto j = metin::json::parse(icerik);
      ajanproto::PostaTasima t = j.get<ajanproto::PostaTasima>();
      std::string ad = yol.substr(yol.rfind('/') + 1);
      out[ad.substr(0, ad.size() - 5)] = std::move(t);
    } catch (const std::exception&) {
    }
  }
  return out;
}

void writeTasima(const std::string& adres, const ajanproto::PostaTasima& t) {
  try {
    mkdirAll(kTasimaKayitKlasoru, 0700);
    metin::json j = t;
    writeAtomic(KayitYolu(adres), metin::JSONYaz(j), 0600);
  } catch (const std::exception&) {
  }
}

int64_t mailCount(const std::string& adres) {
  auto s = Doveadm({"-f", "flow", "mailbox", "status", "-u", adres, "messages", "*"}, true);
  if (!s.Basarili()) return 0;
  int64_t toplam = 0;
  size_t i = 0;
  const std::string& o = s.cikti;
  while (i < o.size()) {
    size_t j = o.find_first_of(" \t\r\n", i);
    if (j == std::string::npos) j = o.size();
    std::string_view alan(o.data() + i, j - i);
    // Words of a folder name lack the prefix and are passed over: `INBOX messages=12` and `Sent
    // Items messages=3` add up to 15.
    if (metin::BasliyorMu(alan, "messages=")) toplam += sayiOku(alan.substr(9));
    i = j + 1;
  }
  return toplam;
}

void startMailMigration(Ajan& a, const std::string& domain, const std::string& ad,
                        const std::optional<ajanproto::PostaKaynak>& kaynak) {
  if (!kaynak) throw metin::Hata("eski sunucu bilgisi gönderilmedi");
  if (auto h = kaynak->Validate()) throw metin::Hata(*h);
  if (!ajanproto::ValidPostaAd(ad) || !ajanproto::ValidDomain(domain)) throw metin::Hata("geçersiz adres");
  const std::string adres = ad + "@" + domain;
  std::map<std::string, std::string> ozetler;
  bool okundu = true;
  try {
    ozetler = readMailHashes();
  } catch (const std::exception&) {
    okundu = false;
  }
  auto it = ozetler.find(adres);
  // An unreadable users file, an unknown address and an entry with an empty hash all end in the
  // same answer.
  if (!okundu || it == ozetler.end() || it->second.empty())
    throw metin::Hata(adres + " bu sunucuda bir posta kutusu değil");
  const std::string id = tasimaID(adres);
  const std::string birim = "norvik-posta-tasi-" + id;
  // This must come before the settings are written: the file name depends on the address alone,
  // and a second start would overwrite the file of the running job.
  if (a.unitActive(birim + ".service")) throw metin::Hata("bu kutu için taşıma zaten sürüyor");

  mkdirAll(kTasimaAyarKlasoru, 0700);
  const std::string ayar = AyarYolu(id);
  AyarYaz(ayar, tasimaAyari(*kaynak));

  auto kayitlar = readTasimalar();
  ajanproto::PostaTasima t;
  t.Sunucu = kaynak->Sunucu;
  t.Baslangic = a.saat();
  // The last success carries over only for the same server. With another one, a `since` search
  // would skip its older mail, so the field stays unset and everything is searched.
  if (auto k = kayitlar.find(adres); k != kayitlar.end() && k->second.Sunucu == kaynak->Sunucu)
    t.SonBasarili = k->second.SonBasarili;
  writeTasima(adres, t);

  try {
    std::string program = KendiYolu();
    // --collect unloads the unit even after a failure, which frees its name for the next try. Only
    // the address is on the command line; the password travels in the settings file.
    a.run("systemd-run", {"--unit=" + birim, "--collect", "--quiet",
                          "--description=NORVIKANT Panel posta taşıma (" + adres + ")", program, "posta-tasi", adres});
  } catch (const std::exception& e) {
    ::unlink(ayar.c_str());
    // The job never ran: the record ends here, or the panel would show it running for ever.
    t.Bitis = a.saat();
    t.OK = false;
    t.Hata = e.what();
    writeTasima(adres, t);
    throw;
  }
}

}  // namespace ajan::posta

namespace ajan {

void RunMailMigration(const std::string& adres) {
  std::string ad, domain;
  if (!posta::AdresBol(adres, ad, domain)) throw metin::Hata("geçersiz adres");
  // Created before any other step that can throw, so the settings file goes even when the job
  // fails early.
  posta::AyarSilici silici{posta::AyarYolu(posta::tasimaID(adres))};

  struct sigaction sa{};
  sa.sa_handler = posta::DurSinyali;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A signal mask survives exec, so a stop signal blocked by the parent would otherwise never
  // reach the handler.
  sigset_t acik;
  sigemptyset(&acik);
  sigaddset(&acik, SIGTERM);
  sigaddset(&acik, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &acik, nullptr);

  auto kayitlar = posta::readTasimalar();
  ajanproto::PostaTasima t;
  if (auto k = kayitlar.find(adres); k != kayitlar.end()) t = k->second;
  int64_t once = posta::mailCount(adres);

  std::vector<std::string> args = {"-c", silici.yol, "import", "-u", adres, "-s", "imapc:", ""};
  for (auto& s : posta::tasimaAramasi(t.SonBasarili)) args.push_back(s);
  metin::KomutSonucu s;
  bool basarili = false;
  // A stop during the first count means no import is started; `s` then stays as constructed, which
  // the message below tells apart.
  if (!posta::durduruldu.load()) {
    s = posta::Doveadm(args, false);
    basarili = s.Basarili() && !posta::durduruldu.load();
    if (basarili) {
      // The search reaches back two days before the last start, so a repeated run can bring in
      // mail that is already there; -m compares by Message-Id.
      s = posta::Doveadm({"deduplicate", "-m", "-u", adres, "mailbox", "*"}, false);
      basarili = s.Basarili() && !posta::durduruldu.load();
    }
  }
  t.Bitis = posta::Simdi();
  if (!basarili) {
    t.Hata = s.basladi || !s.baslama_hatasi.empty() ? posta::doveadmError(s.cikti, s.DurumMetni())
                                                     : std::string("taşıma durduruldu");
    if (t.Hata.empty()) t.Hata = "taşıma durduruldu";
    posta::writeTasima(adres, t);
    throw metin::Hata(t.Hata);
  }
  int64_t sonra = posta::mailCount(adres);
  t.OK = true;
  t.Hata.clear();
  // The start is kept, not the end: mail that reached the old server while the copy ran is then
  // within the next search.
  t.SonBasarili = t.Baslangic;
  t.Mesaj = posta::tasimaMesaji(once, sonra);
  posta::writeTasima(adres, t);
}

}  // namespace ajan
