/*
 * Checks how Ajan::Handle answers a request: the command's name picks a row of the table, the row
 * says whether the command runs under the mutex mu, and an error thrown by the handler becomes the
 * error text of the response. The tests put in handlers of their own with isleyiciKoy and call
 * Handle with a request that carries nothing but the name. Handlers are set only while no other
 * thread is using the Ajan.
 */
#include "ajan/dispatch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "ajan/ortak.h"
#include "metin/hata.h"

namespace {

using ajan::Ajan;
using ajan::Request;
using ajan::Response;

Request Istek(const std::string& komut) {
  Request r;
  r.Komut = komut;
  return r;
}

TEST(KomutTablosu, AdlarVeKilit) {
  const auto& t = ajan::KomutTablosu();
  std::set<std::string_view> adlar, kilitli;
  for (auto& s : t) {
    adlar.insert(s.ad);
    if (s.kilitli) kilitli.insert(s.ad);
  }
  // The set drops duplicates, so the two equal sizes show that no name stands twice in the table.
  EXPECT_EQ(t.size(), 49u);
  EXPECT_EQ(adlar.size(), 49u);
  // Whole sets are compared, so a lock flag that is missing and one too many both fail; a new
  // locked command has to be added here.
  std::set<std::string_view> beklenen = {"site_ekle", "site_sil", "site_ayarla", "cron_yaz", "ssl_al", "db_ekle",
                                         "db_parola", "db_sil", "sftp_ac", "sftp_kapat", "posta_yaz", "posta_ssl",
                                         "posta_tasi", "gonderim_yaz", "yedek_al", "geri_yukle", "zaman_ac",
                                         "guncelle"};
  EXPECT_EQ(kilitli, beklenen);
}

TEST(Handle, BilinmeyenKomut) {
  Ajan a(80, 443);
  // A row of the table whose handler is missing answers like an unknown name.
  a.isleyiciKoy("ssl_durum", nullptr);
  struct Durum {
    std::string komut, hata;
  };
  for (const Durum& d : std::vector<Durum>{
           {"BILGI", R"(bilinmeyen komut: "BILGI")"},
           {"bilgi ", R"(bilinmeyen komut: "bilgi ")"},
           {"", R"(bilinmeyen komut: "")"},
           {"yok\n", R"(bilinmeyen komut: "yok\n")"},
           // In the table, but without a handler.
           {"ssl_durum", R"(bilinmeyen komut: "ssl_durum")"},
       }) {
    Response c = a.Handle(Istek(d.komut));
    EXPECT_FALSE(c.OK);
    EXPECT_EQ(c.Hata, d.hata);
  }
}

TEST(Handle, BilgiHerZamanBasarili) {
  Ajan a(8080, 8443);
  Response c = a.Handle(Istek("bilgi"));
  EXPECT_TRUE(c.OK);
  EXPECT_EQ(c.HTTPPort, 8080);
  EXPECT_EQ(c.HTTPSPort, 8443);
  EXPECT_EQ(c.PHPSurumleri, ajan::PHPVersions());
}

TEST(Handle, HataCevabiTemizVeDosyaKapali) {
  Ajan a(80, 443);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ::close(p[1]);
  // Ownership passes to the response inside the handler, so the bare number is kept to ask the
  // kernel afterwards whether it is still open.
  int dosya = p[0];
  a.isleyiciKoy("dosya_ac", [&](Ajan&, const Request&, Response& c) {
    c.Dosya = metin::Fd(dosya);
    c.Icerik = "yarım";
    c.SiteDisk["a"] = 1;
    throw metin::Hata("açılamadı");
  });
  Response c = a.Handle(Istek("dosya_ac"));
  EXPECT_FALSE(c.OK);
  EXPECT_EQ(c.Hata, "açılamadı");
  EXPECT_TRUE(c.Icerik.empty());
  EXPECT_TRUE(c.SiteDisk.empty());
  EXPECT_FALSE(c.Dosya);
  // The handler's descriptor was closed.
  EXPECT_EQ(::fcntl(dosya, F_GETFD), -1);
}

TEST(Handle, KilitYalnizKilitliKomutlarda) {
  Ajan a(80, 443);
  std::promise<void> girdi, birak;
  auto birak_f = birak.get_future().share();
  std::atomic<bool> ikinci_calisti{false};
  a.isleyiciKoy("site_ekle", [&](Ajan&, const Request&, Response&) {
    // Tells the test that the lock is taken, then keeps it taken until birak is set.
    girdi.set_value();
    birak_f.wait();
  });
  a.isleyiciKoy("db_ekle", [&](Ajan&, const Request&, Response&) { ikinci_calisti = true; });
  a.isleyiciKoy("disk", [](Ajan&, const Request&, Response& c) { c.SiteDisk["x"] = 1; });
  a.isleyiciKoy("kaynak", [](Ajan&, const Request&, Response& c) { c.Kaynak.emplace(); });

  std::thread birinci([&] { EXPECT_TRUE(a.Handle(Istek("site_ekle")).OK); });
  girdi.get_future().wait();
  std::thread ikinci([&] { EXPECT_TRUE(a.Handle(Istek("db_ekle")).OK); });

  // While site_ekle holds the lock, unlocked commands are answered.
  EXPECT_FALSE(a.mu.try_lock());
  EXPECT_TRUE(a.Handle(Istek("disk")).OK);
  EXPECT_TRUE(a.Handle(Istek("kaynak")).OK);
  EXPECT_TRUE(a.Handle(Istek("bilgi")).OK);
  // Holds whether or not the second thread has reached the lock yet, since site_ekle cannot return
  // before birak is set.
  EXPECT_FALSE(ikinci_calisti);

  birak.set_value();
  birinci.join();
  ikinci.join();
  EXPECT_TRUE(ikinci_calisti);
  // Released also when the handler fails.
  a.isleyiciKoy("db_sil", [](Ajan&, const Request&, Response&) { throw metin::Hata("x"); });
  EXPECT_FALSE(a.Handle(Istek("db_sil")).OK);
  EXPECT_TRUE(a.mu.try_lock());
  // A mutex must not be destroyed while locked, and a ends with this scope.
  a.mu.unlock();
}

}  // namespace
