#include "ajan/sunucu.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ajanproto/mesaj.h"
#include "gecici.h"
#include "metin/hata.h"

namespace {

using namespace std::chrono_literals;

TEST(ReadPort, IlkGecerliSatir) {
  ajantest::GeciciKlasor k;
  std::string dosya = k.Yaz("ports.env",
                            "HTTP_PORT=0\nHTTP_PORT=70000\nHTTP_PORT=kelime\n HTTPS_PORT=9443\nHTTP_PORT= 8080 \n"
                            "HTTP_PORT=9090\nHTTPS_PORTX=1\n");
  EXPECT_EQ(ajan::readPort("HTTP_PORT", 80, dosya), 8080);
  // A blank before the key hides the line.
  EXPECT_EQ(ajan::readPort("HTTPS_PORT", 443, dosya), 443);
  EXPECT_EQ(ajan::readPort("HTTP_PORT", 80, k.yol() + "/yok.env"), 80);
  std::string uzun = k.Yaz("uzun.env", "X=" + std::string(70000, 'a') + "\nHTTP_PORT=81\n");
  EXPECT_EQ(ajan::readPort("HTTP_PORT", 80, uzun), 80);
}

TEST(ParseJob, AltKomutlar) {
  const std::string kullanim =
      "kullanım: ajan [yedek-al | geri-yukle <yedek-id> <site-id> <domain> <kapsam> [once-yedek] | zaman-ac "
      "<yedek-id> <site-id> <domain> <php> <panel-adresi> | posta-tasi <adres> | guncelle <sürüm> | surum]";
  struct D {
    std::vector<std::string> args;
    std::string hata;  // empty: accepted
  };
  for (const D& d : std::vector<D>{
           {{"yedek-al"}, ""},
           {{"surum"}, ""},
           {{"surum", "x"}, kullanim},
           {{"yedek-al", "x"}, kullanim},
           {{"geri-yukle", "a", "1", "d", "hepsi"}, ""},
           {{"geri-yukle", "a", "1", "d", "hepsi", "once-yedek"}, ""},
           {{"geri-yukle", "a", "1", "d", "hepsi", "yes"}, kullanim},
           {{"geri-yukle", "a", "x", "d", "hepsi"}, "geçersiz site numarası"},
           {{"geri-yukle", "a", "1", "d"}, kullanim},
           {{"zaman-ac", "a", "b", "d", "8.3", "u"}, "geçersiz site numarası"},
           {{"zaman-ac", "a", "7", "d", "8.3", "u"}, ""},
           {{"zaman-ac", "a", "99999999999999999999", "d", "8.3", "u"}, "geçersiz site numarası"},
           {{"posta-tasi", "a@b.example"}, ""},
           {{"posta-tasi"}, kullanim},
           {{"guncelle", "1.0.3"}, ""},
           {{"baska"}, kullanim},
           {{"Surum"}, kullanim},
       }) {
    std::string hata;
    try {
      ajan::ParseJob(d.args);
    } catch (const metin::Hata& e) {
      hata = e.what();
    }
    EXPECT_EQ(hata, d.hata) << d.args[0] << " (" << d.args.size() << ")";
  }
  auto g = ajan::ParseJob({"geri-yukle", "abc", "-5", "d", "dosyalar", "once-yedek"});
  EXPECT_EQ(g.site_id, -5);
  EXPECT_TRUE(g.once_yedek);
  EXPECT_EQ(ajan::ParseJob({"zaman-ac", "a", "+12", "d", "8.3", "u"}).site_id, 12);
}

TEST(Gunluk, KomutSatiriVeMuafKomutlar) {
  ajan::Request r;
  r.Komut = "db_ekle";
  r.SiteID = 3;
  r.Domain = "a.example";
  r.DBEk = "wp";  // not logged
  r.Icerik = "gizli";
  ajan::Response c;
  c.Hata = "\"wp\" olmaz";
  c.Parola = "gizliparola";
  EXPECT_EQ(ajan::KomutSatiri(r, c, 12345678ns),
            R"(komut=db_ekle site_id=3 domain="a.example" php="" yol="" ad="" ok=false süre=12ms hata="\"wp\" olmaz")");
  c.OK = true;
  c.Hata.clear();
  EXPECT_EQ(ajan::KomutSatiri(r, c, 1500ms),
            R"(komut=db_ekle site_id=3 domain="a.example" php="" yol="" ad="" ok=true süre=1.5s hata="")");
  for (auto k : {"dosya_liste", "dosya_oku", "yedek_durum"}) EXPECT_FALSE(ajan::KomutLoglanir(k));
  for (auto k : {"bilgi", "dosya_yaz", "disk", "", "yok"}) EXPECT_TRUE(ajan::KomutLoglanir(k));
}

TEST(Peer, YalnizRootVePanel) {
  EXPECT_TRUE(ajan::PeerIzinli(0, 999));
  EXPECT_TRUE(ajan::PeerIzinli(999, 999));
  EXPECT_FALSE(ajan::PeerIzinli(1000, 999));
  EXPECT_FALSE(ajan::PeerIzinli(65534, 999));
}

// One exchange over a socket pair through the connection handler: what the
// client writes, and everything that comes back before the close.
std::string Konus(ajan::Ajan& a, const std::string& istek, uid_t panel_uid = ::getuid()) {
  int s[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
  std::thread t([&a, fd = s[1], panel_uid] { ajan::handle(a, fd, panel_uid); });
  std::thread yazici([fd = s[0], istek] {
    size_t yazilan = 0;
    while (yazilan < istek.size()) {
      ssize_t n = ::send(fd, istek.data() + yazilan, istek.size() - yazilan, MSG_NOSIGNAL);
      if (n <= 0) break;
      yazilan += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::string cevap;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(s[0], buf, sizeof buf);
    if (n <= 0) break;
    cevap.append(buf, static_cast<size_t>(n));
  }
  yazici.join();
  t.join();
  ::close(s[0]);
  return cevap;
}

TEST(Handle, BaglantiUzerinden) {
  ajan::Ajan a(8080, 8443);
  auto c = ajanproto::CevapCoz(Konus(a, R"({"komut":"bilgi","bilinmeyen":{"x":[1,2]}})" "\n"));
  EXPECT_TRUE(c.OK);
  EXPECT_EQ(c.HTTPPort, 8080);

  // Only the first of two values is read and answered.
  std::string iki = Konus(a, R"({"komut":"yok1"}{"komut":"yok2"})");
  EXPECT_EQ(ajanproto::CevapCoz(iki).Hata, R"(bilinmeyen komut: "yok1")");

  // Bad JSON, a value that is not an object, and an empty request get no reply.
  EXPECT_EQ(Konus(a, "{komut"), "");
  EXPECT_EQ(Konus(a, "[1,2]"), "");
  EXPECT_EQ(Konus(a, ""), "");
  // Nor does a peer that is neither root nor the panel's user (here the peer
  // is this process, so only a run as another user than root shows it).
  EXPECT_EQ(Konus(a, R"({"komut":"bilgi"})", ::getuid() + 1).empty(), ::getuid() != 0);
}

TEST(Handle, DerinlikVeBeklenmeyenHata) {
  ajan::Ajan a(80, 443);
  auto ic_ice = [](int n) {
    return R"({"komut":"bilgi","x":)" + std::string(size_t(n - 1), '[') + std::string(size_t(n - 1), ']') + "}\n";
  };
  EXPECT_TRUE(ajanproto::CevapCoz(Konus(a, ic_ice(ajan::kIstekDerinligi))).OK);
  EXPECT_EQ(Konus(a, ic_ice(ajan::kIstekDerinligi + 1)), "");
  // Refused as soon as the limit is passed, however much nesting follows.
  EXPECT_EQ(Konus(a, std::string(ajan::kIstekSiniri, '[')), "");

  // A handler that throws something that is not an exception object still
  // gets its failure answer, and the next request is served.
  a.isleyiciKoy("disk", [](ajan::Ajan&, const ajan::Request&, ajan::Response&) { throw 7; });
  auto c = ajanproto::CevapCoz(Konus(a, R"({"komut":"disk"})"));
  EXPECT_FALSE(c.OK);
  EXPECT_EQ(c.Hata, "beklenmeyen hata");
  EXPECT_TRUE(ajanproto::CevapCoz(Konus(a, R"({"komut":"bilgi"})")).OK);
}

TEST(Handle, OnAltiMiBSiniri) {
  ajan::Ajan a(80, 443);
  std::string on = R"({"komut":"bilgi","icerik":")";
  std::string son = "\"}\n";
  std::string tam_sinir = on + std::string(ajan::kIstekSiniri - on.size() - son.size() + 1, 'a') + son;
  ASSERT_EQ(tam_sinir.size(), ajan::kIstekSiniri + 1);  // the line feed lies past the limit
  EXPECT_TRUE(ajanproto::CevapCoz(Konus(a, tam_sinir)).OK);
  std::string fazla = on + std::string(ajan::kIstekSiniri, 'a') + son;
  EXPECT_EQ(Konus(a, fazla), "");
}

}  // namespace
