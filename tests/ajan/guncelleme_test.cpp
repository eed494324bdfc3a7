// The update's pieces that need no sandbox: reading the release server's and
// the panel's addresses, and the bounded download against a local stand-in.
#include <gtest/gtest.h>

#include "ajan/guncelleme/guncelleme.h"
#include "ajan/panel_adresi.h"
#include "gecici.h"
#include "guncelleme/yayin_sunucusu.h"
#include "metin/hata.h"
#include "surum/surum.h"
#include "surum/yayin.h"

namespace {

using ajantest::GeciciKlasor;
using namespace std::chrono_literals;
namespace g = ajan::guncelleme;

// The rows expect a bare origin: surrounding quotes and trailing slashes are removed, while a
// path, a capital letter, a user part or stray white space makes the value unusable. A refused
// line does not end the search, and the first usable one wins: kotu/yol is passed over for
// iyi.ornek, but bir.ornek beats the later iki.ornek.
TEST(Guncelleme, Adres) {
  const std::string varsayilan = surum::YayinAdresi();
  struct Durum {
    const char* icerik;
    std::string beklenen;
  } durumlar[] = {
      {nullptr, varsayilan},  // no file
      {"", varsayilan},
      {"GUNCELLEME_ADRESI=\"https://surum.ornek.com/\"\n", "https://surum.ornek.com"},
      {"GUNCELLEME_ADRESI='https://surum.ornek.com:8443//'", "https://surum.ornek.com:8443"},
      {"GUNCELLEME_ADRESI=http://surum.ornek.com:80\n", varsayilan},  // plain HTTP elsewhere
      {"GUNCELLEME_ADRESI=https://surum.ornek.com/yol\n", varsayilan},
      {"GUNCELLEME_ADRESI=http://127.0.0.1\n", varsayilan},  // local without a port
      {"GUNCELLEME_ADRESI=http://127.0.0.1:8080\n", "http://127.0.0.1:8080"},
      {"GUNCELLEME_ADRESI=http://localhost:9/\n", "http://localhost:9"},
      {"GUNCELLEME_ADRESI=https://kotu/yol\nGUNCELLEME_ADRESI=https://iyi.ornek\n", "https://iyi.ornek"},
      {"GUNCELLEME_ADRESI=https://bir.ornek\nGUNCELLEME_ADRESI=https://iki.ornek\n", "https://bir.ornek"},
      {"GUNCELLEME_ADRESI=https://surum.ornek.com\r\n", varsayilan},  // no other trimming
      {"GUNCELLEME_ADRESI=https://surum.ornek.com \n", varsayilan},
      {" GUNCELLEME_ADRESI=https://surum.ornek.com\n", varsayilan},
      {"GUNCELLEME_ADRESI=https://SURUM.ornek.com\n", varsayilan},
      {"GUNCELLEME_ADRESI=https://a.ornek@b.ornek\n", varsayilan},
      {"X=1\nGUNCELLEME_ADRESI=https://surum.ornek.com", "https://surum.ornek.com"},
  };
  for (auto& d : durumlar) {
    // A new folder for each row keeps one row's file from being read by another, which the row
    // without a file relies on.
    GeciciKlasor k;
    std::string yol = k.yol() + "/kurulum.env";
    if (d.icerik) k.Yaz("kurulum.env", d.icerik);
    EXPECT_EQ(g::guncellemeAdresi(yol), d.beklenen) << (d.icerik ? d.icerik : "<dosya yok>");
  }
}

TEST(Guncelleme, PanelAdresi) {
  struct Durum {
    const char* icerik;
    const char* beklenen;
  } durumlar[] = {
      {nullptr, "127.0.0.1:47380"},
      {"PANEL_LISTEN=127.0.0.1:8081\n", "127.0.0.1:8081"},
      {"PANEL_LISTEN=0.0.0.0:8081\nPANEL_LISTEN=127.0.0.1:9000\n", "127.0.0.1:9000"},
      {"PANEL_LISTEN=127.0.0.1:8081/x\n", "127.0.0.1:47380"},
      {"PANEL_LISTEN=127.0.0.1:8081 \n", "127.0.0.1:47380"},
      {"PANEL_LISTEN=\"127.0.0.1:8081\"\n", "127.0.0.1:47380"},
      {"PANEL_LISTEN=example.com:80\n", "127.0.0.1:47380"},
  };
  for (auto& d : durumlar) {
    GeciciKlasor k;
    if (d.icerik) k.Yaz("panel.env", d.icerik);
    EXPECT_EQ(ajan::panelListen(k.yol() + "/panel.env"), d.beklenen) << (d.icerik ? d.icerik : "<dosya yok>");
  }
}

// Turns the callback download into a value that can be compared. On failure the bytes received so
// far are dropped and the marker is returned. The hata text is written only then, so a success
// leaves the caller's earlier text in place.
std::string Indir(const std::string& adres, int64_t sinir, std::chrono::milliseconds istemci = 5s,
                  std::string* hata = nullptr) {
  std::string govde;
  try {
    g::sinirliIndir(std::chrono::steady_clock::now() + 10s, istemci, adres, sinir,
                    [&](const char* v, size_t n) { govde.append(v, n); });
  } catch (const metin::Hata& e) {
    if (hata) *hata = e.what();
    return "<hata>";
  }
  return govde;
}

TEST(Guncelleme, SinirliIndirme) {
  guncellemetest::YayinSunucusu s;
  s.Koy("tam", std::string(100, 'x'));
  s.Koy("bos", "");
  s.Koy("yon", "");
  // The target is exactly 100 bytes, the limit used below. A followed redirect would therefore
  // succeed, hata would keep the 404 text of the call before, and the comparison would fail.
  s.Koy("yon.yonlendir", s.adres() + "/tam");

  // Exactly the limit is accepted; one byte more is refused.
  EXPECT_EQ(Indir(s.adres() + "/tam", 100), std::string(100, 'x'));
  // A limit of zero still admits an empty body.
  EXPECT_EQ(Indir(s.adres() + "/bos", 0), "");
  std::string hata;
  Indir(s.adres() + "/tam", 99, 5s, &hata);
  EXPECT_EQ(hata, s.adres() + "/tam beklenenden büyük");

  // Only 200 counts; a redirect is an answer, not followed.
  Indir(s.adres() + "/yok", 100, 5s, &hata);
  EXPECT_EQ(hata, s.adres() + "/yok: HTTP 404");
  Indir(s.adres() + "/yon", 100, 5s, &hata);
  EXPECT_EQ(hata, s.adres() + "/yon: HTTP 302");

  // A writer's failure ends the download with its own text.
  try {
    g::sinirliIndir(std::chrono::steady_clock::now() + 10s, 5s, s.adres() + "/tam", 100,
                    [](const char*, size_t) { throw metin::Hata("disk dolu"); });
    ADD_FAILURE() << "yazma hatası yutuldu";
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "disk dolu");
  }

  // A silent server is given up at the client's limit.
  s.Koy("yavas", "x");
  s.Koy("yavas.bekle", "3");
  auto once = std::chrono::steady_clock::now();
  Indir(s.adres() + "/yavas", 10, 500ms, &hata);
  // The bound sits well above the 500 ms client limit and below the 10 s deadline set in Indir, so
  // passing shows that the shorter limit ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - once, 2500ms);
  EXPECT_NE(hata.find(s.adres() + "/yavas: "), std::string::npos) << hata;

  // An address nobody listens on is a transport error with the address.
  Indir("http://127.0.0.1:1/x", 10, 5s, &hata);
  // A result of 0 from rfind with start 0 means the text begins with the address. What follows
  // comes from the transport and is left open.
  EXPECT_EQ(hata.rfind("http://127.0.0.1:1/x: ", 0), 0u) << hata;

  EXPECT_NE(s.Istekler().find("/tam NORVIKANT-Panel/" + std::string(surum::ProgramSurumu())), std::string::npos) << s.Istekler();
}

}  // namespace
