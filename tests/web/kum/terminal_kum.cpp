// The browser terminal against the real panel, run as the panel user inside
// the sandbox: every shell these tests start lives in the sandbox's PID
// namespace, where /proc shows whatever a terminal left behind.
#include <gtest/gtest.h>

#include "web/kum/panel_sureci.h"

namespace kumweb {
namespace {

// How long a terminal's end may take to show in /proc: far below the 60 s
// dead-peer time, so only the end itself (not that timer) passes, yet
// roomy for a busy machine.
constexpr auto kBitis = 10s;

std::string Handshake(const PanelSureci& p, const std::string& ek) {
  return "GET /terminal/ws HTTP/1.1\r\nHost: " + p.Host() +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + ek + "\r\n";
}

// The last line of a command's output (a job's "[1] 1234" comes first).
std::string SonSatir(const std::string& s) {
  size_t n = s.rfind('\n');
  return n == std::string::npos ? s : s.substr(n + 1);
}

// A terminal's shell leads a session of its own; the panel's other children
// (the background count of stopped services) do not.
int ShellSayisi(const PanelSureci& p) {
  auto s = Surecler();
  int n = 0;
  for (long pid : Cocuklar(p.pid()))
    if (s.count(pid) && s[pid].oturum == pid) ++n;
  return n;
}

TEST(Terminal, HandshakeOnlyFromThePanelsOwnOriginWithAFullSession) {
  PanelSureci p;
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  const std::string tam = "Cookie: " + p.TamCerez() + "\r\n";
  const std::string baska_port = "http://127.0.0.1:" + std::to_string(p.port() + 1);
  struct Durum {
    std::string ad, istek;
    int kod;
    std::string konum;  // expected Location, if any
    bool gunluk;        // the refusal line is logged
  };
  const std::vector<Durum> durumlar = {
      {"Origin yok", Handshake(p, tam), 403, "", true},
      {"başka site", Handshake(p, tam + "Origin: http://evil.example\r\n"), 403, "", true},
      {"null", Handshake(p, tam + "Origin: null\r\n"), 403, "", true},
      {"ek sonek", Handshake(p, tam + "Origin: http://" + p.Host() + ".evil\r\n"), 403, "", true},
      {"aynı makinenin başka portu", Handshake(p, tam + "Origin: " + baska_port + "\r\n"), 403, "", true},
      {"çerez yok", Handshake(p, "Origin: http://" + p.Host() + "\r\n"), 303, "/giris", false},
      {"yalnız parola aşaması", Handshake(p, "Cookie: " + p.ParolaCerez() + "\r\nOrigin: http://" + p.Host() + "\r\n"),
       303, "/2fa-kurulum", false},
      {"düz GET", "GET /terminal/ws HTTP/1.1\r\nHost: " + p.Host() + "\r\n" + tam + "\r\n", 400, "", true},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.ad);
    size_t once = p.Gunluk().size();
    auto c = HamIstek(p.port(), d.istek);
    EXPECT_EQ(c.kod, d.kod) << c.basliklar;
    if (!d.konum.empty()) EXPECT_NE(c.basliklar.find("\r\nLocation: " + d.konum + "\r\n"), std::string::npos);
    std::string yeni = p.Gunluk().substr(once);
    EXPECT_EQ(yeni.find("terminal ws: yükseltme hatası: ") != std::string::npos, d.gunluk) << yeni;
    EXPECT_EQ(ShellSayisi(p), 0);
  }
  // Over https the same host is the panel's own page too.
  auto c = HamIstek(p.port(), Handshake(p, tam + "Origin: https://" + p.Host() + "\r\n"));
  EXPECT_EQ(c.kod, 101) << c.basliklar;
  EXPECT_EQ(c.basliklar.find("Sec-WebSocket-Extensions"), std::string::npos);
  EXPECT_EQ(c.basliklar.find("Sec-WebSocket-Protocol"), std::string::npos);
}

TEST(Terminal, ShellResizeAndWhatIsTypedAsText) {
  PanelSureci p;
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  EXPECT_EQ(ws.Komut("id -un", "a1"), "norvik-panel");
  EXPECT_EQ(ws.Komut("echo $TERM $COLORTERM", "a2"), "xterm-256color truecolor");
  EXPECT_EQ(ws.Komut("pwd", "a3"), p.dizin());

  ws.Yaz(R"({"type":"resize","cols":100,"rows":30})");
  EXPECT_EQ(ws.Komut("stty size", "b1"), "30 100");
  // Not a resize: typed into the shell (and so echoed), the size unchanged.
  for (std::string t : {R"({"type":"resize","cols":0,"rows":30})", R"({"type":"resize","cols":70000,"rows":30})",
                        R"({"type":"resize","Cols":90,"rows":30})", R"({"type":"resize","cols":"90","rows":30})",
                        R"({"type":"resize","cols":90.5,"rows":30})", R"({"type":"Resize","cols":90,"rows":30})"}) {
    SCOPED_TRACE(t);
    size_t once = ws.metin().size();
    ws.Yaz(t);
    EXPECT_TRUE(ws.Bekle(t.substr(t.size() - 8), 5s, once));
    EXPECT_NE(ws.metin().find(t.substr(1, 14), once), std::string::npos) << ws.metin().substr(once);
    ws.Yaz("\x15");  // clears the line again
    EXPECT_EQ(ws.Komut("stty size", "c" + std::to_string(once)), "30 100");
  }
  // A binary message goes to the shell as it is.
  ws.Yaz("echo ikili-$((20+3))\r", true);
  EXPECT_TRUE(ws.Bekle("ikili-23\r\n"));
  // Output comes in binary messages: what the terminal already holds goes
  // out together, never more than the pump's 64 KiB at once.
  ws.Yaz("head -c 20000 /dev/zero | tr '\\0' x; echo; echo uzun-so''n\r");
  EXPECT_TRUE(ws.Bekle("uzun-son\r\n"));
  for (auto& [ikili, s] : ws.iletiler()) {
    EXPECT_TRUE(ikili);
    EXPECT_LE(s.size(), 64u * 1024);
  }
}

TEST(Terminal, APasteLargerThanTheTerminalTakesArrivesWholeAndInOrder) {
  // The terminal takes some tens of KiB ahead of the program; the rest of
  // the paste waits until the program reads on.
  PanelSureci p;
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  ws.Yaz("stty raw -echo; echo hazir-so''n; head -c 300000 > yapisan.txt; stty sane; echo bitti-so''n\r");
  ASSERT_TRUE(ws.Bekle("hazir-son"));
  std::string yapisan(300000, ' ');
  for (size_t i = 0; i < yapisan.size(); ++i) yapisan[i] = char('!' + (i * 7 + i / 4096) % 94);
  ws.Yaz(yapisan, true);
  ASSERT_TRUE(ws.Bekle("bitti-son", 20s)) << ws.metin().substr(0, 2000);
  std::ifstream f(p.dizin() + "/yapisan.txt", std::ios::binary);
  std::string gelen((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(gelen.size(), yapisan.size());
  EXPECT_TRUE(gelen == yapisan);
}

TEST(Terminal, CtrlCReachesTheForegroundProgram) {
  PanelSureci p;
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  auto uyku = [] {
    for (auto& [pid, b] : Surecler())
      if (b.ad == "sleep" && b.durum != 'Z') return true;
    return false;
  };
  ws.Yaz("sleep 100\r");
  ASSERT_TRUE(Bekle(uyku, 5s));
  ws.Yaz("\x03");
  EXPECT_TRUE(Bekle([&] { return !uyku(); }, 3s));
  EXPECT_EQ(ws.Komut("echo $?", "g1"), "130") << ws.metin();
}

TEST(Terminal, ExitEndsTheConnectionAndLeavesNothing) {
  PanelSureci p;
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  std::string sid = ws.Komut("echo $$", "d1");
  ASSERT_FALSE(sid.empty()) << ws.metin();
  ws.Yaz("exit\r");
  EXPECT_TRUE(ws.KapanisiBekle());
  ASSERT_FALSE(ws.iletiler().empty());
  EXPECT_FALSE(ws.iletiler().back().first);
  EXPECT_EQ(ws.iletiler().back().second, "\r\n[bağlantı kesildi]\r\n");
  EXPECT_TRUE(Bekle([&] { return OturumSurecleri(std::stol(sid)).empty() && ShellSayisi(p) == 0; }, kBitis));
  EXPECT_TRUE(Bekle([&] { return PtyTanimlayicilari(p.pid()) == 0; }, kBitis));
}

TEST(Terminal, ExitWithAJobStillHoldingTheTerminal) {
  // The job keeps the terminal open after the shell is gone; its end is the
  // terminal's end all the same.
  PanelSureci p;
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  std::string sid = SonSatir(ws.Komut("sleep 600 & echo $$", "i1"));
  ASSERT_FALSE(sid.empty()) << ws.metin();
  ws.Yaz("exit\r");
  EXPECT_TRUE(ws.KapanisiBekle());
  EXPECT_EQ(ws.iletiler().back().second, "\r\n[bağlantı kesildi]\r\n");
  EXPECT_TRUE(Bekle([&] { return OturumSurecleri(std::stol(sid)).empty(); }, kBitis));
}

TEST(Terminal, AShellThatCannotStart) {
  PanelSureci p(std::map<std::string, std::string>{{"SHELL", "/yok/boyle-bir-kabuk"}});
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  EXPECT_TRUE(ws.KapanisiBekle());
  ASSERT_EQ(ws.iletiler().size(), 1u);
  EXPECT_FALSE(ws.iletiler()[0].first);
  EXPECT_EQ(ws.iletiler()[0].second, "\r\nKabuk başlatılamadı.\r\n");
  EXPECT_NE(p.Gunluk().find("terminal ws: pty başlatılamadı: "), std::string::npos) << p.Gunluk();
}

TEST(Terminal, ABrowserThatLeavesTakesTheWholeSessionWithIt) {
  PanelSureci p;
  WSIstemci ws;
  ASSERT_TRUE(ws.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  std::string sid = SonSatir(ws.Komut("sleep 600 & setsid -f sleep 777; echo $$", "e1"));
  ASSERT_FALSE(sid.empty()) << ws.metin();
  ASSERT_GE(OturumSurecleri(std::stol(sid)).size(), 2u);
  // The program that makes a session of its own, once it has made it.
  long ayri = 0;
  ASSERT_TRUE(Bekle([&] {
    for (auto& [pid, b] : Surecler())
      if (b.ad == "sleep" && b.oturum != std::stol(sid) && b.oturum == pid) ayri = pid;
    return ayri != 0;
  }, 30s));
  ws.Kopar();
  EXPECT_TRUE(Bekle([&] { return OturumSurecleri(std::stol(sid)).empty(); }, kBitis));
  EXPECT_TRUE(Bekle([&] { return PtyTanimlayicilari(p.pid()) == 0 && ShellSayisi(p) == 0; }, kBitis));
  // A program that made a session of its own is left alone.
  auto s = Surecler();
  EXPECT_TRUE(s.count(ayri) && s[ayri].durum != 'Z');
  ::kill(pid_t(ayri), SIGKILL);
}

TEST(Terminal, StoppingThePanelEndsOpenTerminalsInTime) {
  PanelSureci p;
  WSIstemci a, b;
  ASSERT_TRUE(a.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  ASSERT_TRUE(b.Baglan(p.port(), p.TamCerez(), "http://" + p.Host()));
  std::string sa = SonSatir(a.Komut("sleep 600 & echo $$", "f1"));
  std::string sb = SonSatir(b.Komut("sleep 600 & echo $$", "f2"));
  ASSERT_FALSE(sa.empty());
  ASSERT_FALSE(sb.empty());
  auto sure = p.Durdur();
  EXPECT_LT(sure, 5s);
  EXPECT_TRUE(OturumSurecleri(std::stol(sa)).empty());
  EXPECT_TRUE(OturumSurecleri(std::stol(sb)).empty());
  EXPECT_TRUE(a.KapanisiBekle());
  EXPECT_TRUE(b.KapanisiBekle());
}

}  // namespace
}  // namespace kumweb

#include "web/server.h"

namespace kumweb {
namespace {

// The dead-peer time is shortened here, so this server runs in the test
// program itself (its shells run as root, inside the sandbox all the same).
TEST(Terminal, APeerThatAnswersNothingCountsAsGone) {
  char sablon[] = "/run/web-kum-ic-XXXXXX";
  std::string dizin = ::mkdtemp(sablon);
  auto d = db::DB::Open(dizin + "/panel.db");
  auth::CreateUser(*d, "yonetici", "kum-parola-12345");
  auto cerez = "panel_oturum=" + auth::NewSession(*d, auth::UserByName(*d, "yonetici").ID, auth::StageTam).token;
  ::setenv("SHELL", "/bin/bash", 1);
  // The shells are root's login shells: with the host's HOME they would run
  // root's own profile, whose tools may wait a minute on a lock a killed
  // shell left behind. A home of their own, as the panel's process has.
  const char* eski_ev = std::getenv("HOME");
  const bool ev_vardi = eski_ev != nullptr;
  std::string ev = ev_vardi ? eski_ev : "";
  ::setenv("HOME", dizin.c_str(), 1);
  auto srv = web::Server::New(*d, false, dizin + "/yok.sock");
  auto zincir = srv->Handler();
  web::Sinirlar sinir;
  sinir.ws_olu = 1500ms;
  web::HTTPSunucu sunucu(*zincir, sinir);
  sunucu.Dinle("127.0.0.1:0");
  std::thread calisan([&] { sunucu.Calistir(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(sunucu.Port());

  WSIstemci sessiz, canli;
  ASSERT_TRUE(sessiz.Baglan(sunucu.Port(), cerez, origin));
  ASSERT_TRUE(canli.Baglan(sunucu.Port(), cerez, origin));
  std::string s1 = sessiz.Komut("echo $$", "h1"), s2 = canli.Komut("echo $$", "h2");
  ASSERT_FALSE(s1.empty());
  ASSERT_FALSE(s2.empty());
  // One client stops reading (and so answers no ping); the other reads on.
  canli.KapanisiBekle(3500ms);
  EXPECT_FALSE(canli.kapandi());
  EXPECT_TRUE(OturumSurecleri(std::stol(s1)).empty());
  EXPECT_FALSE(OturumSurecleri(std::stol(s2)).empty());
  EXPECT_EQ(canli.Komut("echo hala-acik", "h3"), "hala-acik");

  sunucu.Durdur(std::chrono::seconds(10));
  calisan.join();
  EXPECT_TRUE(OturumSurecleri(std::stol(s2)).empty());
  srv.reset();
  d.reset();
  std::filesystem::remove_all(dizin);
  if (ev_vardi) ::setenv("HOME", ev.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace kumweb
