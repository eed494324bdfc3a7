// Programs on a pseudo-terminal of their own: what they inherit, how a failed
// start reads, and that ending one ends its whole session.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "metin/surec.h"

namespace metin {
namespace {

// Everything the program writes, until its terminal reports the end. The
// deadline only guards against a hang: a busy machine may take seconds to
// run the few programs a test's shell starts.
std::string HepsiniOku(int fd, std::chrono::milliseconds sure = std::chrono::seconds(60)) {
  std::string out;
  auto son = std::chrono::steady_clock::now() + sure;
  char b[4096];
  while (std::chrono::steady_clock::now() < son) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, b, sizeof b);
    if (n <= 0) break;  // EIO once every follower descriptor is closed
    out.append(b, size_t(n));
  }
  return out;
}

Komut Kabuk(const std::string& betik) {
  Komut k;
  k.argv = {"/bin/sh", "-c", betik};
  k.ortam = std::vector<std::string>{"PATH=/usr/bin:/bin", "DENEME=evet"};
  k.dizin = "/";
  return k;
}

TEST(PtyBaslat, WhatTheProgramInherits) {
  // The panel blocks these in every thread and ignores SIGPIPE; none of it
  // may reach the shell.
  sigset_t s, eski;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s, &eski);
  auto onceki = ::signal(SIGPIPE, SIG_IGN);
  std::string hata;
  auto p = PtyBaslat(Kabuk("echo sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$; stty size; tty >/dev/null && echo tty-var; "
                           "printf fd=; ls -m /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status; "
                           "echo DENEME=$DENEME; pwd"),
                     hata);
  pthread_sigmask(SIG_SETMASK, &eski, nullptr);
  ::signal(SIGPIPE, onceki);
  ASSERT_GT(p.pid(), 0) << hata;
  // grep reads its own state: what the shell passes on to every program.
  std::string out = HepsiniOku(p.ana());
  EXPECT_NE(out.find("sid=" + std::to_string(p.pid()) + " pid=" + std::to_string(p.pid())), std::string::npos) << out;
  EXPECT_NE(out.find("0 0\r\n"), std::string::npos) << out;  // no window size yet
  EXPECT_NE(out.find("tty-var"), std::string::npos) << out;
  // Listed by a plain command: while the shell runs a pipeline it holds the
  // pipe's own descriptors for a moment.
  EXPECT_NE(out.find("fd=0, 1, 2\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("DENEME=evet\r\n/\r\n"), std::string::npos) << out;
}

TEST(PtyBaslat, SizeAndFailedStarts) {
  std::string hata;
  auto p = PtyBaslat(Kabuk("read x; stty size"), hata);
  ASSERT_GT(p.pid(), 0) << hata;
  EXPECT_TRUE(p.Boyut(30, 100));
  ASSERT_EQ(::write(p.ana(), "\n", 1), 1);
  EXPECT_NE(HepsiniOku(p.ana()).find("30 100"), std::string::npos);

  for (auto& [argv0, beklenen] :
       std::vector<std::pair<std::string, std::string>>{{"/yok/kabuk", "exec: \"/yok/kabuk\": No such file or directory"},
                                                        {"boyle-bir-program-yok", "executable file not found in $PATH"},
                                                        {"/etc/passwd", "Permission denied"}}) {
    SCOPED_TRACE(argv0);
    Komut k;
    k.argv = {argv0, "-l"};
    hata.clear();
    auto q = PtyBaslat(k, hata);
    EXPECT_LT(q.pid(), 0);
    EXPECT_NE(hata.find(beklenen), std::string::npos) << hata;
  }
}

// Alive: present in /proc and not a zombie.
bool Canli(long pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char satir[512] = {};
  size_t m = std::fread(satir, 1, sizeof satir - 1, f);
  std::fclose(f);
  std::string s(satir, m);
  size_t k = s.rfind(')');
  return k != std::string::npos && k + 2 < s.size() && s[k + 2] != 'Z' && s[k + 2] != 'X';
}

TEST(PtyBaslat, EndingItEndsTheWholeSession) {
  std::string hata;
  // A background job that holds the terminal, and one that left the session.
  auto p = PtyBaslat(Kabuk("sleep 600 & echo is=$!; setsid sh -c 'echo ayri=$$; exec sleep 601' & sleep 0.2; echo hazir; wait"), hata);
  ASSERT_GT(p.pid(), 0) << hata;
  pid_t sid = p.pid();
  // Both lines, whichever comes first: the job that left the session writes
  // its own once it has left, maybe after the shell's "hazir".
  std::string out;
  char b[256];
  auto son = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto tam = [&out](const std::string& on) {
    size_t k = out.find(on);
    return k != std::string::npos && out.find('\n', k) != std::string::npos;
  };
  while (!(tam("hazir") && tam("ayri="))) {
    ASSERT_LT(std::chrono::steady_clock::now(), son) << out;
    pollfd pf{p.ana(), POLLIN, 0};
    if (::poll(&pf, 1, 100) <= 0) continue;
    ssize_t n = ::read(p.ana(), b, sizeof b);
    ASSERT_GT(n, 0) << out;
    out.append(b, size_t(n));
  }
  long is = std::atol(out.c_str() + out.find("is=") + 3), ayri = std::atol(out.c_str() + out.find("ayri=") + 5);
  ASSERT_TRUE(Canli(is));
  ASSERT_TRUE(Canli(ayri));
  p.Bitir();
  EXPECT_EQ(p.pid(), -1);
  EXPECT_EQ(OturumuOldur(sid), 0);
  for (auto son = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       Canli(is) && std::chrono::steady_clock::now() < son;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Canli(is));
  EXPECT_TRUE(Canli(ayri));
  ::kill(pid_t(ayri), SIGKILL);
}

}  // namespace
}  // namespace metin
