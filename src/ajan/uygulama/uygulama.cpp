/*
 * Controls a site's application through systemd: it switches the service, runs one-off commands in
 * a transient unit, and reports the state and the journal of both. The functions that parse and
 * plan work on text handed to them, while those that take an Ajan fetch that text from systemctl
 * and from files. A command is planned from the installed unit file, which supplies its folder,
 * PATH, language and version. One state file per user ties the calls together: appCommand writes
 * the command's text into it, appStatus reads that text back, and appLog uses the file's
 * modification time as the start of the command's log.
 */
#include "ajan/uygulama/uygulama.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "ajan/site.h"
#include "ajanproto/site.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "metin/surec.h"

namespace ajan {

namespace {

// Shared by the checks in planAppCommand that find the unit file without a value they need.
const char* kAyarOkunamadi = "uygulama ayarı okunamadı";

// stat follows links, so a link to a folder counts as one; a missing path gives false.
bool KlasorMu(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text after "@" of a unix timestamp; 0 when it is not one.
int64_t ZamanDamgasi(const std::string& v) {
  // systemctl prints times in this form under --timestamp=unix. A unit that never started has an
  // empty value and gives 0.
  if (v.empty() || v[0] != '@') return 0;
  return sayiOku(std::string_view(v).substr(1));
}

// A missing property reads as empty, so callers treat "not printed" and "printed empty" alike.
std::string Deger(const std::map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}

// The state file as it was before a command, so that a command that never
// started leaves the state it found.
struct OncekiDurum {
  // False when there was no readable regular file; restoring then means removing what is there.
  bool var = false;
  std::string metin;
  // Kept because appLog takes the start of the command's log from this time.
  struct timespec zaman{};
};

OncekiDurum DurumuOku(const std::string& yol) {
  OncekiDurum o;
  struct stat st{};
  // lstat does not follow links, so a link at this path counts as no earlier state.
  if (::lstat(yol.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return o;
  if (!DosyaOku(yol, o.metin)) return o;
  o.var = true;
  o.zaman = st.st_mtim;
  return o;
}

// Runs while the caller is already handling a failure, so a write that fails here is dropped and
// the first error stays the one reported.
void DurumuGeriKoy(const std::string& yol, const OncekiDurum& o) {
  if (!o.var) {
    ::unlink(yol.c_str());
    return;
  }
  try {
    writeAtomic(yol, o.metin, 0644);
  } catch (const metin::Hata&) {
    return;
  }
  // The rewrite gave the file a new modification time; without this step appLog would hide the
  // output of the earlier command.
  struct timespec t[2] = {o.zaman, o.zaman};
  ::utimensat(AT_FDCWD, yol.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// Must match the --unit name in planAppCommand, where systemd-run adds the ".service" itself.
std::string appCommandUnit(const std::string& user) { return "norvik-app-komut-" + user + ".service"; }
std::string appStatePath(const std::string& user) { return std::string(kAppStateDir) + "/" + user + ".komut"; }

std::map<std::string, std::string> parseUnitProps(const std::string& out) {
  std::map<std::string, std::string> m;
  for (const auto& satir : metin::Bol(out, '\n')) {
    // Only the first "=" splits, so a value may contain more of them. Lines without one are
    // skipped, and of a repeated key the last value stays.
    auto poz = satir.find('=');
    if (poz == std::string::npos) continue;
    m[satir.substr(0, poz)] = satir.substr(poz + 1);
  }
  return m;
}

std::map<std::string, std::string> unitProps(const Ajan& a, const std::string& unit,
                                             const std::vector<std::string>& names) {
  metin::Komut k;
  // Without the unix format the start time would come as a local date, which ZamanDamgasi reads as
  // 0.
  k.argv = {"systemctl", "show", unit, "--timestamp=unix"};
  for (const auto& n : names) {
    k.argv.push_back("-p");
    k.argv.push_back(n);
  }
  k.ciktiyi_ayir = true;
  auto s = a.calistir(k);
  // A failed show still prints what it knew; only its standard output counts.
  return parseUnitProps(s.cikti);
}

ajanproto::AppDurum appStatusFrom(const std::map<std::string, std::string>& servis,
                                  const std::optional<std::string>& durumMetni,
                                  const std::map<std::string, std::string>& komut) {
  ajanproto::AppDurum d;
  d.Durum = Deger(servis, "ActiveState");
  d.PID = sayiOku(Deger(servis, "MainPID"));
  d.Yeniden = sayiOku(Deger(servis, "NRestarts"));
  // systemd keeps the start time of a run that has ended, so it is passed on only while the
  // service is active.
  if (d.Durum == "active") d.Baslangic = ZamanDamgasi(Deger(servis, "ExecMainStartTimestamp"));
  // Without a state file no command is known, and both command fields keep their defaults.
  if (!durumMetni) return d;
  d.Komut = std::string(metin::Kirp(*durumMetni));
  // The order of the tests matters: "active" is running whatever the result says, "failed" is an
  // error, and "inactive" is an error with a result such as "exit-code" but finished with
  // "success" or an empty one.
  const std::string hal = Deger(komut, "ActiveState"), sonuc = Deger(komut, "Result");
  if (hal == "active" || hal == "activating") d.KomutDurum = "calisiyor";
  else if (hal == "failed") d.KomutDurum = "hata";
  else if (!sonuc.empty() && sonuc != "success") d.KomutDurum = "hata";
  // A transient unit that succeeded is unloaded: inactive with result success.
  else d.KomutDurum = "bitti";
  return d;
}

// Sections are ignored and keys must match exactly. Of the Environment lines only one that begins
// with PATH= is used; pathFound tells an empty PATH from a missing one.
appUnitInfo parseAppUnit(const std::string& text) {
  appUnitInfo b;
  for (const auto& satir : metin::Bol(text, '\n')) {
    auto poz = satir.find('=');
    if (poz == std::string::npos) continue;
    std::string anahtar = satir.substr(0, poz), deger = satir.substr(poz + 1);
    if (anahtar == "Environment" && metin::BasliyorMu(deger, "PATH=")) {
      b.path = deger.substr(5);
      b.pathFound = true;
    } else if (anahtar == "X-Norvik-Dil") {
      b.lang = deger;
    } else if (anahtar == "X-Norvik-Surum") {
      b.version = deger;
    } else if (anahtar == "WorkingDirectory") {
      b.workdir = deger;
    }
  }
  return b;
}

// Changes nothing on the system: the result is only an argument list, and each problem throws
// before anything was started. The two callbacks answer the questions about the file system.
appCommandPlan planAppCommand(int64_t id, const std::string& domain, const std::string& unitText,
                              const std::string& key, const std::function<bool(const std::string&)>& isDir,
                              const std::function<bool(const std::string&)>& exists) {
  const std::string user = siteUser(id), kok = siteRoot(domain);
  const appUnitInfo b = parseAppUnit(unitText);
  if (!metin::BasliyorMu(b.workdir, kok + "/public") || !b.pathFound) throw metin::Hata(kAyarOkunamadi);
  // The prefix test above is what makes this substr valid. For the root /srv/sites/a.com the
  // folder /srv/sites/a.com/public/app is reported as "public/app".
  if (!isDir(b.workdir)) throw metin::Hata("uygulama klasörü yok: " + b.workdir.substr(kok.size() + 1));
  // A key with no text for this language is refused here, before it can reach a command line.
  auto metni = ajanproto::AppKomutMetni(b.lang, key);
  if (!metni) throw metin::Hata("geçersiz komut");

  // HOME and the caches set below lie under the site's root because ProtectSystem=strict, with
  // ReadWritePaths, leaves that tree writable and most of the rest read-only.
  std::vector<std::string> ortam = {"--setenv=PATH=" + b.path, "--setenv=HOME=" + kok + "/tmp"};
  std::vector<std::string> program;
  if (b.lang != "python") {
    // The first PATH entry names the Node version in use: "/opt/node/20/bin:/usr/bin" gives
    // "/opt/node/20/bin". Without a colon the whole value is taken.
    std::string klasor = b.path.substr(0, b.path.find(':'));
    if (!metin::BasliyorMu(klasor, "/opt/node/")) throw metin::Hata(kAyarOkunamadi);
    ortam.push_back("--setenv=npm_config_cache=" + kok + "/tmp/.npm");
    const auto& kelimeler = ajanproto::NodeKomutlari().at(key);
    // The first word becomes an absolute path, so the program comes from that Node folder and not
    // from a search; the other words follow unchanged.
    program.push_back(klasor + "/" + kelimeler.front());
    program.insert(program.end(), kelimeler.begin() + 1, kelimeler.end());
  } else {
    static const std::regex surumRe("^3\\.[0-9]{1,2}$");
    // The version becomes part of a path and of a shell line below, so only "3." with one or two
    // digits passes: "3.12" does, "3.123" does not.
    if (!std::regex_match(b.version, surumRe)) throw metin::Hata(kAyarOkunamadi);
    const std::string py = "/usr/bin/python" + b.version;
    if (!exists(py)) throw metin::Hata("Python " + b.version + " bu sunucuda kurulu değil");
    const std::string venv = b.workdir + "/.venv";
    ortam.push_back("--setenv=PIP_CACHE_DIR=" + kok + "/tmp/.cache/pip");
    ortam.push_back("--setenv=VIRTUAL_ENV=" + venv);
    // Unbuffered output reaches the journal as it is written instead of at the end.
    ortam.push_back("--setenv=PYTHONUNBUFFERED=1");
    if (key == "pip") {
      // Two steps need a shell: "&&" skips pip when the environment could not be made, and exec
      // puts pip in the shell's place, so the unit's result is pip's. An existing .venv is kept,
      // whereas the "venv" key empties it with --clear.
      program = {"/bin/sh", "-c",
                 py + " -m venv .venv && exec .venv/bin/pip install --disable-pip-version-check -r requirements.txt"};
    } else if (key == "venv") {
      program = {py, "-m", "venv", "--clear", ".venv"};
    } else {
      // The other keys are manage.py subcommands run by the site's own interpreter. --noinput is
      // needed because nobody is there to answer a question.
      program = {venv + "/bin/python", "manage.py", key, "--noinput"};
    }
  }

  appCommandPlan p;
  p.text = *metni;
  p.args = {"--unit=norvik-app-komut-" + user,
            "--quiet",
            "--uid=" + user,
            "--gid=" + user,
            "--slice=" + siteSliceName(user),
            "--working-directory=" + b.workdir,
            "--description=" + domain + ": " + p.text};
  p.args.insert(p.args.end(), ortam.begin(), ortam.end());
  // The "-" before the path lets the command start without an environment file. RuntimeMaxSec ends
  // a command that still runs after 3600 seconds, one hour.
  for (const std::string& o : {"EnvironmentFile=-" + appEnvPath(user), std::string("NoNewPrivileges=yes"),
                               std::string("ProtectSystem=strict"), "ReadWritePaths=" + kok,
                               std::string("PrivateTmp=yes"), std::string("RuntimeMaxSec=3600")}) {
    p.args.push_back("-p");
    p.args.push_back(o);
  }
  // The program goes last: systemd-run takes the first word that is not an option as the command
  // and the rest as its arguments.
  p.args.insert(p.args.end(), program.begin(), program.end());
  return p;
}

// An empty name means the service's log. Any name but the two known ones throws, so no caller can
// ask for another unit's journal.
std::vector<std::string> appLogArgs(const std::string& user, const std::string& which,
                                    std::optional<time_t> stateTime) {
  std::string unit;
  if (which.empty() || which == "uygulama") unit = appServiceName(user);
  else if (which == "komut") unit = appCommandUnit(user);
  else throw metin::Hata("geçersiz günlük");
  std::vector<std::string> args = {"-u", unit, "-n", "300", "--no-pager", "-o", "short-iso", "-q"};
  if (which == "komut" && stateTime) {
    // Commands of one site share a unit name, so the journal holds earlier runs too, and --since
    // leaves them out. The second taken off is a margin: a state file of 12:00:05 gives 12:00:04.
    // journalctl reads the time as local, hence localtime_r.
    time_t t = *stateTime - 1;
    struct tm yerel{};
    ::localtime_r(&t, &yerel);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &yerel);
    args.push_back("--since");
    args.push_back(buf);
  }
  return args;
}

// Cuts bytes from the front, so the newest output stays; a text of exactly the limit is returned
// whole.
std::string cutAppLog(std::string text) {
  if (text.size() > kAppLogLimit) text.erase(0, text.size() - kAppLogLimit);
  return text;
}

// ---- the four commands ----

void appAction(Ajan& a, int64_t id, const std::string& domain, const std::string& ad) {
  verifySite(id, domain);
  const std::string user = siteUser(id);
  if (!appConfigured(user)) throw metin::Hata("bu sitede uygulama yok");
  // Only these three fixed verbs can reach systemctl; ad itself is never passed on.
  std::string fiil;
  if (ad == "baslat") fiil = "start";
  else if (ad == "durdur") fiil = "stop";
  else if (ad == "yeniden") fiil = "restart";
  else throw metin::Hata("geçersiz işlem");
  const std::string unit = appServiceName(user);
  // After too many quick crashes systemd refuses a new start until the counter is reset. The reset
  // may fail, for instance when the unit is not loaded, and that must not stop the action.
  try {
    a.run("systemctl", {"reset-failed", unit});
  } catch (const metin::Hata&) {
  }
  a.run("systemctl", {fiil, unit});
}

// A site without an application gives "yok" and asks systemd nothing. The command unit is queried
// only when a state file exists.
ajanproto::AppDurum appStatus(const Ajan& a, const std::string& user) {
  ajanproto::AppDurum d;
  d.Durum = "yok";
  if (!appConfigured(user)) return d;
  auto servis = unitProps(a, appServiceName(user), {"ActiveState", "MainPID", "NRestarts", "ExecMainStartTimestamp"});
  std::string metin;
  if (!DosyaOku(appStatePath(user), metin)) return appStatusFrom(servis, std::nullopt, {});
  auto komut = unitProps(a, appCommandUnit(user), {"ActiveState", "Result"});
  return appStatusFrom(servis, metin, komut);
}

void appCommand(Ajan& a, int64_t id, const std::string& domain, const std::string& ad) {
  verifySite(id, domain);
  const std::string user = siteUser(id);
  if (!appConfigured(user)) throw metin::Hata("bu sitede uygulama yok");
  // The unit name is fixed per site, so one command runs at a time. The value is kept because a
  // failed start needs it again below.
  const std::string komutHali = Deger(unitProps(a, appCommandUnit(user), {"ActiveState"}), "ActiveState");
  if (komutHali == "active" || komutHali == "activating" || komutHali == "deactivating" || komutHali == "reloading")
    throw metin::Hata("önceki komut hâlâ çalışıyor");
  std::string unitMetni;
  const std::string unitYolu = appServicePath(user);
  if (!DosyaOku(unitYolu, unitMetni)) throw metin::Hata("open " + unitYolu + ": " + std::strerror(errno));
  // Planned before anything is changed, so a refused command leaves the state file and the units
  // as they were.
  auto plan = planAppCommand(id, domain, unitMetni, ad, KlasorMu, [](const std::string& p) { return Var(p); });

  mkdirAll(kAppStateDir, 0755);
  const std::string durumYolu = appStatePath(user);
  const OncekiDurum onceki = DurumuOku(durumYolu);
  // Written before the start so that the file's time is not later than the command's first log
  // line. A failed write costs only the display, and the command still runs.
  try {
    writeAtomic(durumYolu, plan.text, 0644);
  } catch (const metin::Hata&) {
  }
  // A transient unit that failed stays loaded and keeps its name taken; systemd-run could not use
  // that name again without this.
  try {
    a.run("systemctl", {"reset-failed", appCommandUnit(user)});
  } catch (const metin::Hata&) {
  }
  try {
    // Returns once the unit has started, without waiting for its end; the outcome is seen later
    // through appStatus.
    a.run("systemd-run", plan.args);
  } catch (const metin::Hata&) {
    // The command never started: the state keeps naming the one before it.
    // A failed one before it was reset above, so systemd no longer knows it
    // failed; its text would then read as finished, and goes instead.
    DurumuGeriKoy(durumYolu, komutHali == "failed" ? OncekiDurum{} : onceki);
    throw;
  }
}

std::string appLog(const Ajan& a, const std::string& user, const std::string& which) {
  std::optional<time_t> zaman;
  if (which == "komut") {
    struct stat st{};
    // Without a state file zaman stays empty, and the last 300 lines are shown with no start time.
    if (::stat(appStatePath(user).c_str(), &st) == 0) zaman = st.st_mtim.tv_sec;
  }
  metin::Komut k;
  k.argv = {"journalctl"};
  auto args = appLogArgs(user, which, zaman);
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  k.ciktiyi_ayir = true;
  auto s = a.calistir(k);
  if (!s.Basarili()) throw metin::Hata("günlük okunamadı: " + metin::KomutHatasi(k, s));
  return cutAppLog(std::move(s.cikti));
}

}  // namespace ajan
