// The terminal socket's plain checks: the handshake and Origin rule, the
// resize message, and the shell's command line and environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "web/server.h"

namespace web {
namespace {

// Builds a GET handshake that should pass, then applies the changes. The old value is erased first
// because emplace alone would not replace it; "-" stops after the erase, so the header is absent.
Istek ElSikisma(std::initializer_list<std::pair<std::string, std::string>> degisen) {
  Istek r;
  r.yontem = "GET";
  r.basliklar = {{"Host", "panel.example:8443"},
                 {"Connection", "keep-alive, Upgrade"},
                 {"Upgrade", "websocket"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                 {"Origin", "https://panel.example:8443"}};
  for (auto& [ad, deger] : degisen) {
    r.basliklar.erase(ad);
    if (deger != "-") r.basliklar.emplace(ad, deger);
  }
  return r;
}

TEST(TerminalWS, HandshakeChecks) {
  struct Durum {
    std::vector<std::pair<std::string, std::string>> degisen;
    int kod;  // 0: accepted
  };
  const std::vector<Durum> durumlar = {
      {{}, 0},
      {{{"Origin", "http://panel.example:8443"}}, 0},
      {{{"Connection", "upgrade"}, {"Upgrade", "WebSocket"}}, 0},
      {{{"Origin", "-"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "https://panel.example"}}, 403},            // port left out
      {{{"Origin", "https://panel.example:8443.evil"}}, 403},
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "HTTPS://panel.example:8443"}}, 403},
      {{{"Origin", "https://panel.example:8443/"}}, 403},
      {{{"Origin", "ws://panel.example:8443"}}, 403},
      {{{"Host", "-"}, {"Origin", "http://"}}, 403},
      {{{"Connection", "-"}}, 400},
      {{{"Connection", "keep-alive"}}, 400},
      {{{"Upgrade", "-"}}, 400},
      {{{"Upgrade", "h2c"}}, 400},
      {{{"Sec-WebSocket-Version", "8"}}, 400},
      {{{"Sec-WebSocket-Key", "-"}}, 400},
      {{{"Sec-WebSocket-Key", "kısa"}}, 400},
  };
  for (auto& d : durumlar) {
    Istek r = ElSikisma({});
    for (auto& [ad, deger] : d.degisen) {
      r.basliklar.erase(ad);
      if (deger != "-") r.basliklar.emplace(ad, deger);
    }
    auto sonuc = wsYukseltmeDenetle(r);
    SCOPED_TRACE(d.degisen.empty() ? "değişmemiş" : d.degisen[0].first + ": " + d.degisen[0].second);
    if (d.kod == 0) {
      // gtest evaluates the streamed part just on failure, so sonuc is not dereferenced while it
      // is empty.
      EXPECT_FALSE(sonuc) << sonuc->neden;
    } else {
      ASSERT_TRUE(sonuc);
      EXPECT_EQ(sonuc->kod, d.kod);
      EXPECT_FALSE(sonuc->neden.empty());
    }
  }
  // Every header is still good here, so the 405 can come from nothing but the method.
  Istek head = ElSikisma({});
  head.yontem = "HEAD";
  ASSERT_TRUE(wsYukseltmeDenetle(head));
  EXPECT_EQ(wsYukseltmeDenetle(head)->kod, 405);
}

TEST(TerminalWS, ResizeMessages) {
  struct Durum {
    std::string ileti;
    int sutun, satir;  // 0: typed as text
  };
  // Key order, outer spaces and an extra key do not matter, but key names and "resize" are matched
  // by exact case. Sizes must be whole JSON numbers: 65535 passes, while 0, -5, 70000, 80.5 and
  // "80" do not.
  const std::vector<Durum> durumlar = {
      {R"({"type":"resize","cols":100,"rows":30})", 100, 30},
      {R"( {"rows":1,"cols":65535,"type":"resize"} )", 65535, 1},
      {R"({"type":"resize","cols":80,"rows":24,"ek":true})", 80, 24},
      {R"({"type":"resize","cols":0,"rows":30})", 0, 0},
      {R"({"type":"resize","cols":70000,"rows":30})", 0, 0},
      {R"({"type":"resize","cols":-5,"rows":30})", 0, 0},
      {R"({"type":"resize","cols":80.5,"rows":30})", 0, 0},
      {R"({"type":"resize","cols":"80","rows":30})", 0, 0},
      {R"({"type":"resize","Cols":80,"rows":30})", 0, 0},
      {R"({"Type":"resize","cols":80,"rows":30})", 0, 0},
      {R"({"type":"Resize","cols":80,"rows":30})", 0, 0},
      {R"({"type":"resize","cols":80})", 0, 0},
      {R"({"type":"resize","cols":80,"rows":30}x)", 0, 0},
      {R"([{"type":"resize","cols":80,"rows":30}])", 0, 0},
      {"ls -la\r", 0, 0},
      {"{", 0, 0},
      {"", 0, 0},
      {std::string(300, '{'), 0, 0},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.ileti.substr(0, 60));
    auto b = boyutIletisi(d.ileti);
    // Zero can mark a refused message because 0 is itself never an accepted size.
    if (d.sutun == 0) {
      EXPECT_FALSE(b);
    } else {
      ASSERT_TRUE(b);
      EXPECT_EQ(b->Cols, d.sutun);
      EXPECT_EQ(b->Rows, d.satir);
    }
  }
}

TEST(TerminalWS, TheShellsCommand) {
  // Copied, since the pointer from getenv may not survive the later setenv and unsetenv calls. The
  // last lines of the test put the value back.
  std::string eski_shell = getenv("SHELL") ? getenv("SHELL") : "";
  ::setenv("TERM", "dumb", 1);
  ::setenv("COLORTERM", "hayir", 1);
  ::unsetenv("SHELL");
  auto k = terminalKabugu();
  EXPECT_EQ(k.argv, (std::vector<std::string>{"/bin/bash", "-l"}));
  EXPECT_TRUE(k.dizin.empty());
  ASSERT_TRUE(k.ortam);
  ASSERT_GE(k.ortam->size(), 2u);
  EXPECT_EQ((*k.ortam)[k.ortam->size() - 2], "TERM=xterm-256color");
  EXPECT_EQ(k.ortam->back(), "COLORTERM=truecolor");
  // The inherited TERM=dumb and COLORTERM=hayir must be gone, not merely followed by the new pair.
  // rfind with position 0 tests for a prefix, and i + 2 avoids unsigned wraparound.
  for (size_t i = 0; i + 2 < k.ortam->size(); ++i) {
    EXPECT_NE((*k.ortam)[i].rfind("TERM=", 0), 0u);
    EXPECT_NE((*k.ortam)[i].rfind("COLORTERM=", 0), 0u);
  }
  ::setenv("SHELL", "/bin/zsh", 1);
  EXPECT_EQ(terminalKabugu().argv[0], "/bin/zsh");
  ::setenv("SHELL", "", 1);
  // An empty SHELL counts as unset and falls back to bash.
  EXPECT_EQ(terminalKabugu().argv[0], "/bin/bash");
  if (eski_shell.empty()) ::unsetenv("SHELL");
  else ::setenv("SHELL", eski_shell.c_str(), 1);
}

}  // namespace
}  // namespace web
