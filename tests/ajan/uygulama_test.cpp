// Application commands: reading systemd's answers, planning a one-off command
// and the journal's arguments. What touches the real system is proved in the
// sandbox (kum/uygulama_kum.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "ajan/ajan.h"
#include "ajan/uygulama/uygulama.h"
#include "ajanproto/kayitlar.h"
#include "metin/hata.h"

namespace ajan {
namespace {

using Props = std::map<std::string, std::string>;

// The first "=" ends the name, so a value may hold more of them: Environment=A=B C=D gives "A=B
// C=D". A line with no "=" and a blank line are skipped, while "Result=" still makes an entry with
// an empty value.
TEST(Uygulama, UnitPropsCutAtTheFirstEquals) {
  auto m = parseUnitProps("ActiveState=active\nMainPID=42\nbozuk satır\nEnvironment=A=B C=D\nResult=\n\n");
  EXPECT_EQ(m, (Props{{"ActiveState", "active"}, {"MainPID", "42"}, {"Environment", "A=B C=D"}, {"Result", ""}}));
}

TEST(Uygulama, UnitPropsRunsShowWithTheNamesInOrder) {
  Ajan a(80, 443);
  std::vector<std::string> argv;
  // The replaced runner records the command and answers with fixed text, so no systemctl is
  // started here.
  a.calistirici = [&](const metin::Komut& k) {
    argv = k.argv;
    EXPECT_TRUE(k.ciktiyi_ayir);
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = 1;  // a failure is ignored: what it printed still counts
    s.cikti = "ActiveState=inactive\n";
    // This text has an "=" and would parse as a property, so it must not reach the parser. That is
    // why the runner checks that the two outputs were asked for separately.
    s.hata_cikti = "Uyarı=yok sayılır\n";
    return s;
  };
  auto m = unitProps(a, "norvik-app-site3.service", {"ActiveState", "MainPID"});
  // The time option makes systemd print a start time as "@" and seconds, the only form the status
  // table below accepts.
  EXPECT_EQ(argv, (std::vector<std::string>{"systemctl", "show", "norvik-app-site3.service", "--timestamp=unix", "-p",
                                            "ActiveState", "-p", "MainPID"}));
  // MainPID was asked for but not printed, so it is absent from the map rather than present and
  // empty.
  EXPECT_EQ(m, (Props{{"ActiveState", "inactive"}}));
}

TEST(Uygulama, StatusFromProperties) {
  const Props calisan = {
      {"ActiveState", "active"}, {"MainPID", "812"}, {"NRestarts", "3"}, {"ExecMainStartTimestamp", "@1760000000"}};
  struct Durum {
    const char* ad;
    Props servis;
    // nullopt means no command was recorded. Both command fields of the answer then stay empty.
    std::optional<std::string> durumMetni;
    Props komut;
    // Values in order: service state, process id, start time in Unix seconds, restart count,
    // command text and command state. The rows depend on this order.
    ajanproto::AppDurum beklenen;
  };
  // The command's ActiveState is weighed before its Result: "activating" with Result=success is
  // still "calisiyor". Once it is inactive, Result decides, so "timeout" gives "hata" and
  // "success" gives "bitti". No properties at all also counts as finished. The command text is
  // trimmed at both ends, and a start time is reported for an active service but not for an
  // inactive one.
  const Durum tablo[] = {
      {"running, no command yet", calisan, std::nullopt, {}, {"active", 812, 1760000000, 3, "", ""}},
      {"stopped keeps no start time",
       {{"ActiveState", "inactive"}, {"MainPID", "0"}, {"NRestarts", "0"}, {"ExecMainStartTimestamp", "@1760000000"}},
       std::nullopt,
       {},
       {"inactive", 0, 0, 0, "", ""}},
      {"unreadable values read as zero",
       {{"ActiveState", "active"}, {"MainPID", "x"}, {"NRestarts", ""}, {"ExecMainStartTimestamp", "1760000000"}},
       std::nullopt,
       {},
       {"active", 0, 0, 0, "", ""}},
      {"systemd said nothing", {}, std::nullopt, {}, {"", 0, 0, 0, "", ""}},
      {"command running", calisan, "npm ci\n", {{"ActiveState", "active"}}, {"active", 812, 1760000000, 3, "npm ci", "calisiyor"}},
      {"command starting", calisan, " npm ci ", {{"ActiveState", "activating"}, {"Result", "success"}},
       {"active", 812, 1760000000, 3, "npm ci", "calisiyor"}},
      {"command failed", calisan, "npm run build", {{"ActiveState", "failed"}, {"Result", "exit-code"}},
       {"active", 812, 1760000000, 3, "npm run build", "hata"}},
      {"command timed out, unit gone", calisan, "npm run build", {{"ActiveState", "inactive"}, {"Result", "timeout"}},
       {"active", 812, 1760000000, 3, "npm run build", "hata"}},
      {"command done and unloaded", calisan, "npm run build", {{"ActiveState", "inactive"}, {"Result", "success"}},
       {"active", 812, 1760000000, 3, "npm run build", "bitti"}},
      {"command unit unknown", calisan, "npm ci", {}, {"active", 812, 1760000000, 3, "npm ci", "bitti"}},
  };
  for (const auto& d : tablo) EXPECT_EQ(appStatusFrom(d.servis, d.durumMetni, d.komut), d.beklenen) << d.ad;
}

// Fields left at zero or empty are dropped from the JSON, so a site without an application yields
// the state alone.
TEST(Uygulama, StatusWithoutApplicationIsOnlyYok) {
  ajanproto::AppDurum d;
  d.Durum = "yok";
  EXPECT_EQ(ajanproto::json(d).dump(), R"({"durum":"yok"})");
}

// The refusal test edits copies of this text by searching for exact pieces and replacing a fixed
// number of characters. Changing a line here means changing those searches and lengths too.
const char* kNodeUnit =
    "# a.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
    "[Unit]\n"
    "X-Norvik-Dil=node\n"
    "X-Norvik-Surum=20\n"
    "[Service]\n"
    "WorkingDirectory=/srv/sites/a.example/public/app\n"
    "Environment=PATH=/opt/node/20/bin:/usr/local/bin:/usr/bin:/bin\n"
    "Environment=HOME=/srv/sites/a.example/tmp\n";

// There is no HOME line here, yet the Python commands are expected to get
// HOME=/srv/sites/a.example/tmp, so that value cannot come from the unit.
const char* kPythonUnit =
    "[Unit]\n"
    "X-Norvik-Dil=python\n"
    "X-Norvik-Surum=3.11\n"
    "[Service]\n"
    "WorkingDirectory=/srv/sites/a.example/public/api\n"
    "Environment=PATH=/srv/sites/a.example/public/api/.venv/bin:/usr/local/bin:/usr/bin:/bin\n";

// Serves as both the folder check and the file check, answering yes to each path so that planning
// needs nothing on disk.
bool Hep(const std::string&) { return true; }

TEST(Uygulama, NodeCommandArguments) {
  auto p = planAppCommand(7, "a.example", kNodeUnit, "build", Hep, Hep);
  EXPECT_EQ(p.text, "npm run build");
  // The whole list is compared, order included: options first, then the program, since systemd-run
  // takes everything from the first non-option on as the command. The "-" before the environment
  // file lets it be missing. ProtectSystem=strict makes the file system read-only, so
  // ReadWritePaths has to open the site's own folder again. RuntimeMaxSec ends a command after
  // 3600 seconds, which the status table sees as Result=timeout.
  EXPECT_EQ(p.args, (std::vector<std::string>{
                        "--unit=norvik-app-komut-site7",
                        "--quiet",
                        "--uid=site7",
                        "--gid=site7",
                        "--slice=norvik-site7.slice",
                        "--working-directory=/srv/sites/a.example/public/app",
                        "--description=a.example: npm run build",
                        "--setenv=PATH=/opt/node/20/bin:/usr/local/bin:/usr/bin:/bin",
                        "--setenv=HOME=/srv/sites/a.example/tmp",
                        "--setenv=npm_config_cache=/srv/sites/a.example/tmp/.npm",
                        "-p", "EnvironmentFile=-/etc/norvik-app/site7.env",
                        "-p", "NoNewPrivileges=yes",
                        "-p", "ProtectSystem=strict",
                        "-p", "ReadWritePaths=/srv/sites/a.example",
                        "-p", "PrivateTmp=yes",
                        "-p", "RuntimeMaxSec=3600",
                        "/opt/node/20/bin/npm", "run", "build",
                    }));
  // "ci" is npm's own subcommand and is passed without "run", unlike "build".
  EXPECT_EQ(planAppCommand(7, "a.example", kNodeUnit, "ci", Hep, Hep).args.back(), "ci");
}

TEST(Uygulama, PythonCommandPrograms) {
  const std::vector<std::string> ortam = {
      "--setenv=PATH=/srv/sites/a.example/public/api/.venv/bin:/usr/local/bin:/usr/bin:/bin",
      "--setenv=HOME=/srv/sites/a.example/tmp",
      "--setenv=PIP_CACHE_DIR=/srv/sites/a.example/tmp/.cache/pip",
      "--setenv=VIRTUAL_ENV=/srv/sites/a.example/public/api/.venv",
      "--setenv=PYTHONUNBUFFERED=1",
  };
  struct Durum {
    // The text is what the panel's status shows, and the program is what runs. They may differ:
    // "--noinput" appears only in the program.
    std::string anahtar, metin;
    std::vector<std::string> program;
  };
  // Only "pip" needs a shell, because it first creates the environment and then installs into it;
  // exec lets pip take the shell's place. "venv" uses the system interpreter, as it clears the
  // very folder that holds the other one.
  const Durum tablo[] = {
      {"pip", "pip install -r requirements.txt",
       {"/bin/sh", "-c",
        "/usr/bin/python3.11 -m venv .venv && exec .venv/bin/pip install --disable-pip-version-check -r "
        "requirements.txt"}},
      {"migrate", "python manage.py migrate",
       {"/srv/sites/a.example/public/api/.venv/bin/python", "manage.py", "migrate", "--noinput"}},
      {"collectstatic", "python manage.py collectstatic",
       {"/srv/sites/a.example/public/api/.venv/bin/python", "manage.py", "collectstatic", "--noinput"}},
      {"venv", "sanal ortamı sıfırla", {"/usr/bin/python3.11", "-m", "venv", "--clear", ".venv"}},
  };
  for (const auto& d : tablo) {
    auto p = planAppCommand(7, "a.example", kPythonUnit, d.anahtar, Hep, Hep);
    EXPECT_EQ(p.text, d.metin);
    // Seven leading options, five environment settings, six "-p" pairs making 12, then the
    // program: for "pip" that is 7 + 5 + 12 + 3 = 27. A shorter list must stop the test here, or
    // the iterators below would run outside it.
    ASSERT_GE(p.args.size(), 7 + ortam.size() + 12 + d.program.size());
    EXPECT_EQ(p.args[6], "--description=a.example: " + d.metin);
    EXPECT_EQ(std::vector<std::string>(p.args.begin() + 7, p.args.begin() + 7 + ortam.size()), ortam) << d.anahtar;
    EXPECT_EQ(std::vector<std::string>(p.args.end() - d.program.size(), p.args.end()), d.program) << d.anahtar;
  }
}

TEST(Uygulama, CommandRefusals) {
  std::string disari = kNodeUnit;
  // The folder becomes /srv/sites/a.example/logs, which is still inside the site but no longer
  // under public.
  disari.replace(disari.find("public/app"), 10, "logs");
  std::string yolsuz = kNodeUnit;
  yolsuz.replace(yolsuz.find("Environment=PATH="), 17, "Environment=YOL=");
  std::string baskaNode = kNodeUnit;
  baskaNode.replace(baskaNode.find("/opt/node/20/bin:"), 17, "/usr/local/bin:");
  std::string dilsiz = baskaNode;
  // Built from the copy whose PATH is already wrong, so the missing language line has to lead to
  // the same PATH refusal as for Node.js.
  dilsiz.replace(dilsiz.find("X-Norvik-Dil=node\n"), 18, "");
  std::string bozukSurum = kPythonUnit;
  // The version becomes part of the interpreter's path inside a shell line for "pip", so anything
  // beyond a plain version has to be refused before that line is built.
  bozukSurum.replace(bozukSurum.find("3.11"), 4, "3.11; rm -rf /");
  std::string yokSurum = kPythonUnit;
  yokSurum.replace(yokSurum.find("3.11"), 4, "3.99");
  auto klasorYok = [](const std::string&) { return false; };
  // Denies a single path, so the refusal can come only from the missing interpreter.
  auto py399Yok = [](const std::string& p) { return p != "/usr/bin/python3.99"; };
  struct Durum {
    const char* ad;
    std::string unit, anahtar;
    std::function<bool(const std::string&)> klasor, var;
    std::string mesaj;
  };
  const Durum tablo[] = {
      {"folder outside public", disari, "ci", Hep, Hep, "uygulama ayarı okunamadı"},
      {"no PATH", yolsuz, "ci", Hep, Hep, "uygulama ayarı okunamadı"},
      {"PATH not under /opt/node", baskaNode, "ci", Hep, Hep, "uygulama ayarı okunamadı"},
      {"no language line counts as Node.js", dilsiz, "ci", Hep, Hep, "uygulama ayarı okunamadı"},
      {"folder missing", kNodeUnit, "ci", klasorYok, Hep, "uygulama klasörü yok: public/app"},
      {"Python key for Node.js", kNodeUnit, "pip", Hep, Hep, "geçersiz komut"},
      {"unknown key", kPythonUnit, "shell", Hep, Hep, "geçersiz komut"},
      {"empty key", kPythonUnit, "", Hep, Hep, "geçersiz komut"},
      {"bad Python version", bozukSurum, "pip", Hep, Hep, "uygulama ayarı okunamadı"},
      {"Python not installed", yokSurum, "pip", Hep, py399Yok, "Python 3.99 bu sunucuda kurulu değil"},
  };
  for (const auto& d : tablo) {
    try {
      planAppCommand(7, "a.example", d.unit, d.anahtar, d.klasor, d.var);
      // Reached only if planning succeeded. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << d.ad << ": hata bekleniyordu";
    } catch (const metin::Hata& e) {
      EXPECT_EQ(std::string(e.what()), d.mesaj) << d.ad;
    }
  }
}

TEST(Uygulama, LastLineOfEachKindWins) {
  // Later lines replace earlier ones, so PATH and version move from 20 to 22. PATHX is a different
  // variable, and a leading blank keeps the last line from matching, so the folder stays as it
  // was.
  auto b = parseAppUnit(std::string(kNodeUnit) + "Environment=PATH=/opt/node/22/bin\nX-Norvik-Surum=22\n" +
                        "Environment=PATHX=/yok\n WorkingDirectory=/boşluklu\n");
  EXPECT_EQ(b.path, "/opt/node/22/bin");
  EXPECT_EQ(b.version, "22");
  EXPECT_EQ(b.lang, "node");
  EXPECT_EQ(b.workdir, "/srv/sites/a.example/public/app");
}

// The "--since" value is written as local time, so the expected text holds only in a fixed zone.
class UygulamaGunluk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) eski = tz;
    setenv("TZ", "UTC", 1);
    // The C library must reread TZ after a change, here and again when the old value is put back.
    tzset();
  }
  void TearDown() override {
    if (eski) setenv("TZ", eski->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Empty optional means TZ was not set at all, which is restored by unsetting it and not by an
  // empty value.
  std::optional<std::string> eski;
};

TEST_F(UygulamaGunluk, Arguments) {
  const std::vector<std::string> ortak = {"-n", "300", "--no-pager", "-o", "short-iso", "-q"};
  // Places the unit option before the shared arguments and any time limit after them, the order
  // the function must produce.
  auto ile = [&](std::vector<std::string> bas, std::vector<std::string> son = {}) {
    bas.insert(bas.end(), ortak.begin(), ortak.end());
    bas.insert(bas.end(), son.begin(), son.end());
    return bas;
  };
  EXPECT_EQ(appLogArgs("site4", "", std::nullopt), ile({"-u", "norvik-app-site4.service"}));
  // The start time is ignored for the application's own log and limits only the command's log.
  EXPECT_EQ(appLogArgs("site4", "uygulama", 1760000000), ile({"-u", "norvik-app-site4.service"}));
  EXPECT_EQ(appLogArgs("site4", "komut", std::nullopt), ile({"-u", "norvik-app-komut-site4.service"}));
  // 2025-10-09 08:53:20 UTC, one second earlier.
  EXPECT_EQ(appLogArgs("site4", "komut", 1760000000),
            ile({"-u", "norvik-app-komut-site4.service"}, {"--since", "2025-10-09 08:53:19"}));
  // The kind is matched exactly, so a capital letter or a trailing blank is enough to be refused.
  for (const char* g : {"foo", "Uygulama", "komut ", "../x"}) EXPECT_THROW(appLogArgs("site4", g, std::nullopt), metin::Hata) << g;
}

TEST(Uygulama, LogIsCutToItsTail) {
  std::string kisa(1000, 'a');
  EXPECT_EQ(cutAppLog(kisa), kisa);
  std::string uzun;
  // 300 lines of 2001 bytes make 600300, which must stay above the limit or the subtraction below
  // would wrap around. The changing letter makes a tail taken from the wrong place differ.
  for (int i = 0; i < 300; ++i) uzun += std::string(2000, char('a' + i % 26)) + "\n";
  auto c = cutAppLog(uzun);
  EXPECT_EQ(c.size(), kAppLogLimit);
  // The cut counts bytes and ignores line ends, so the kept part may begin in the middle of a
  // line.
  EXPECT_EQ(c, uzun.substr(uzun.size() - kAppLogLimit));
}

TEST(Uygulama, LogFailureMessage) {
  Ajan a(80, 443);
  a.calistirici = [&](const metin::Komut&) {
    metin::KomutSonucu s;
    s.basladi = true;
    // Unlike the property query, which ignores a failed exit, reading the log turns it into an
    // error.
    s.cikis = 1;
    s.hata_cikti = "No journal files were found.\n";
    return s;
  };
  try {
    appLog(a, "site4", "uygulama");
    ADD_FAILURE();
  } catch (const metin::Hata& e) {
    // The message joins the full command, the exit status and the error output without its final
    // line feed. There is no "--since", as no start time was passed.
    EXPECT_EQ(std::string(e.what()),
              "günlük okunamadı: journalctl -u norvik-app-site4.service -n 300 --no-pager -o short-iso -q: exit "
              "status 1: No journal files were found.");
  }
}

}  // namespace
}  // namespace ajan
