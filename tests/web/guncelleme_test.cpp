// The update page with a stand-in agent: the hour-long check cache, the
// notices of a running, finished and rolled-back job, and the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "web/guncelleme/guncelleme.h"
#include "web/site_ortam.h"

namespace {

using namespace web;

// Builds a release in which only the version and the file name follow v. The hash is 64 letters,
// so it has the length of a SHA-256 in hex, and Tarih is in the year-first form that the page must
// turn into 03.11.2026.
ajanproto::Yayin Surum(const std::string& v) {
  ajanproto::Yayin y;
  y.Surum = v;
  y.Dosya = "norvik-panel-" + v + ".tar.gz";
  y.SHA256 = std::string(64, 'a');
  y.Boyut = 12 << 20;
  y.Tarih = "2026-11-03";
  y.Notlar = {"Güncelleme sayfası"};
  return y;
}

// Plays the agent from plain fields. A test edits its own Ajan and hands it over again with
// Degistir whenever the next view should meet another state.
struct Ajan {
  std::optional<ajanproto::Yayin> son = Surum("1.0.10");
  std::string denetim_hata;
  bool suruyor = false;
  std::optional<ajanproto::GuncellemeIs> is;
  std::string guncelle_hata;
  // A start request gets a bare yes or a refusal with its reason. Other commands get the status,
  // but the release and the check error come only with "guncelleme_denetle", so a page that asked
  // for the plain status must take the release from its cache.
  std::optional<ajanproto::Response> operator()(const ajanproto::Request& q) const {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "guncelle") {
      if (!guncelle_hata.empty()) {
        r.OK = false;
        r.Hata = guncelle_hata;
      }
      return r;
    }
    ajanproto::GuncellemeDurum d;
    d.Kurulu = "1.0.2";
    if (q.Komut == "guncelleme_denetle") {
      d.Son = son;
      d.DenetimHata = denetim_hata;
    }
    d.Suruyor = suruyor;
    d.Is = is;
    r.Guncelleme = d;
    return r;
  }
};

// Compares whole command names, so counting "guncelle" does not pick up "guncelleme_denetle" or
// "guncelleme_durum".
int Say(SiteOrtam& o, const std::string& komut) {
  auto k = o.ajan.Komutlar();
  return int(std::count(k.begin(), k.end(), komut));
}

// Calls the page handler directly, without routing. Pass durum only where the status code matters.
std::string Gor(SiteOrtam& o, const std::string& sorgu = "", int* durum = nullptr) {
  Yanit w;
  auto r = SiteOrtam::Get("", sorgu);
  guncellemePage(*o.srv, w, r, o.se, o.u);
  if (durum) *durum = w.DurumKodu();
  return w.govde;
}

bool Var(const std::string& govde, const std::string& parca) { return govde.find(parca) != std::string::npos; }

TEST(GuncellemeSayfasi, SaatteBirDenetimVeYeniSurumKarti) {
  SiteOrtam o(Ajan{});
  int durum = 0;
  std::string g = Gor(o, "", &durum);
  EXPECT_EQ(durum, 200);
  // 1.0.10 is newer than 1.0.2: numbers, not text.
  EXPECT_TRUE(Var(g, "Yeni sürüm: 1.0.10")) << g;
  EXPECT_TRUE(Var(g, "03.11.2026"));
  EXPECT_TRUE(Var(g, "doğrulandı"));
  EXPECT_TRUE(Var(g, "Güncelleme sayfası"));
  EXPECT_TRUE(Var(g, "name=\"surum\" value=\"1.0.10\""));
  EXPECT_FALSE(Var(g, "http-equiv=\"refresh\""));
  // A good check says nothing went wrong.
  EXPECT_FALSE(Var(g, "ajan-hata")) << g;
  EXPECT_FALSE(Var(g, "denetim-hata")) << g;
  EXPECT_FALSE(Var(g, "alert-error")) << g;
  Gor(o);
  // The first view found no cached check and made one. The second used it and asked only for the
  // status, which gives one command of each kind. With denetle=1 the cache is passed over and the
  // count becomes 2.
  EXPECT_EQ(Say(o, "guncelleme_denetle"), 1);
  EXPECT_EQ(Say(o, "guncelleme_durum"), 1);
  Gor(o, "denetle=1");
  EXPECT_EQ(Say(o, "guncelleme_denetle"), 2);
}

TEST(GuncellemeSayfasi, TarihsizSurumdeAyiracYok) {
  Ajan a;
  a.son->Tarih = "";
  SiteOrtam o(a);
  std::string g = Gor(o);
  // The closing div must follow the version at once, which proves that no separator was left for
  // the missing date.
  EXPECT_TRUE(Var(g, "<strong id=\"son\">1.0.10</strong></div>")) << g;
  EXPECT_FALSE(Var(g, "<dt>Tarih</dt>")) << g;
}

TEST(GuncellemeSayfasi, Tarih) {
  EXPECT_EQ(yayinTarihi("2026-11-03"), "03.11.2026");
  // Only an exact four-two-two digit date is turned round. Other text, even with one character too
  // many or single-digit parts, comes back as it was.
  for (auto t : {"03.11.2026", "2026-1-3", "2026-11-03x", ""}) EXPECT_EQ(yayinTarihi(t), t);
}

TEST(GuncellemeSayfasi, DenetimHatasiVeIsDurumlari) {
  Ajan a;
  a.son.reset();
  a.denetim_hata = "sürüm bilgisi alınamadı (https://surum.ornek)";
  SiteOrtam o(a);
  std::string g = Gor(o);
  EXPECT_TRUE(Var(g, "Yeni sürüm denetlenemedi:")) << g;
  EXPECT_TRUE(Var(g, "sürüm bilgisi alınamadı (https://surum.ornek)"));
  EXPECT_FALSE(Var(g, "yeni-surum"));

  // The job began 30 seconds ago, so the end set further down, 20 seconds after the start, still
  // lies 10 seconds in the past.
  ajanproto::GuncellemeIs is{.Baslangic = int64_t(::time(nullptr)) - 30, .Onceki = "1.0.2", .Hedef = "1.0.3",
                             .Asama = "Kuruluyor"};
  a.suruyor = true;
  a.is = is;
  o.ajan.Degistir(a);
  g = Gor(o, "basladi=1");
  EXPECT_TRUE(Var(g, "Güncelleme başladı. Panel bir süre yeniden başlayacak; bu sayfa kendini yeniler."));
  EXPECT_TRUE(Var(g, "<strong>Güncelleme sürüyor</strong> (1.0.2 → 1.0.3): Kuruluyor.")) << g;
  EXPECT_TRUE(Var(g, "http-equiv=\"refresh\" content=\"5\""));

  // A job that has ended must stop the page's reloading, or it would go on every 5 seconds for
  // nothing.
  a.suruyor = false;
  is.Bitis = is.Baslangic + 20;
  is.OK = true;
  is.Asama = "Tamamlandı";
  a.is = is;
  o.ajan.Degistir(a);
  g = Gor(o);
  EXPECT_TRUE(Var(g, "1.0.2 → 1.0.3 güncellemesi tamamlandı"));
  EXPECT_FALSE(Var(g, "http-equiv=\"refresh\""));

  // The same job now counts as failed and rolled back. Its reason goes between the colon and the
  // full stop that the page adds.
  is.OK = false;
  is.GeriAlindi = true;
  is.Asama = "Önceki sürüme dönülüyor";
  is.Hata = "güncelleme başarısız, 1.0.2 sürümüne geri dönüldü: panel cevap vermiyor";
  a.is = is;
  o.ajan.Degistir(a);
  g = Gor(o);
  EXPECT_TRUE(Var(g, "başarısız: güncelleme başarısız, 1.0.2 sürümüne geri dönüldü: panel cevap vermiyor. "
                     "Panel önceki sürümle çalışmaya devam ediyor.")) << g;
  // A failed job without a reason ends its sentence, not on a colon; the
  // check's own error is not borrowed for it.
  is.Hata.clear();
  a.is = is;
  a.denetim_hata = "denetim hatası";
  o.ajan.Degistir(a);
  // The check is forced because the plain status answer carries no DenetimHata. Without denetle=1
  // the error might not reach the page, and the last expectation would prove nothing.
  g = Gor(o, "denetle=1");
  EXPECT_TRUE(Var(g, "başarısız. Panel önceki sürümle")) << g;
  EXPECT_FALSE(Var(g, "başarısız: denetim hatası")) << g;
}

TEST(GuncellemeSayfasi, AjanaUlasilamazsaSayfaYineGelir) {
  SiteOrtam o([](const ajanproto::Request&) { return std::optional<ajanproto::Response>(); });
  int durum = 0;
  std::string g = Gor(o, "", &durum);
  EXPECT_EQ(durum, 200);
  EXPECT_TRUE(Var(g, "Sunucu ajanına ulaşılamadı: ")) << g;
  // The notice must give a reason after its colon, even when the agent returned no answer at all.
  EXPECT_FALSE(Var(g, "ulaşılamadı: </span>")) << g;
  EXPECT_FALSE(Var(g, "name=\"yenile\"")) << g;
  // A page following the update it started meets the agent while the update
  // replaces it: it must go on reloading, or it stays on this notice.
  g = Gor(o, "basladi=1");
  EXPECT_TRUE(Var(g, "Sunucu ajanına ulaşılamadı: ")) << g;
  EXPECT_TRUE(Var(g, "<meta name=\"yenile\" content=\"5\"><noscript><meta http-equiv=\"refresh\" content=\"5\">"
                     "</noscript>")) << g;
}

TEST(GuncellemeBaslat, GecersizSurumAjanaSorulmaz) {
  SiteOrtam o(Ajan{});
  for (auto v : {"1.0", "1.0.2-beta", "v1.0.3", ""}) {
    // Each version needs a fresh response, since a Yanit keeps the first status it was given.
    Yanit w;
    auto r = SiteOrtam::Post(std::string("csrf=belirtec&surum=") + v);
    guncellemeBaslat(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 502) << v;
    EXPECT_TRUE(Var(w.govde, "Geçersiz sürüm.")) << v;
  }
  // A malformed version is refused before the agent hears of it, and it leaves no failure in the
  // audit log either, unlike a refusal by the agent.
  EXPECT_EQ(Say(o, "guncelle"), 0);
  EXPECT_EQ(o.Denetim("guncelleme_hata"), 0);
}

TEST(GuncellemeBaslat, BasariVeRet) {
  Ajan a;
  SiteOrtam o(a);
  Gor(o);  // fills the cache
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec&surum=1.0.10");
  guncellemeBaslat(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(o.Denetim("guncelleme_baslatildi"), 1);
  // The next view checks again.
  Gor(o);
  // A successful start must drop the cached check. Otherwise this view would ask only for the
  // status and the count would stay at 1.
  EXPECT_EQ(Say(o, "guncelleme_denetle"), 2);

  a.guncelle_hata = "bir güncelleme zaten sürüyor";
  o.ajan.Degistir(a);
  Yanit w2;
  auto r2 = SiteOrtam::Post("csrf=belirtec&surum=1.0.10");
  guncellemeBaslat(*o.srv, w2, r2, o.se, o.u);
  EXPECT_EQ(w2.DurumKodu(), 502);
  EXPECT_TRUE(Var(w2.govde, "Güncelleme başlatılamadı: bir güncelleme zaten sürüyor"));
  // The agent's refusal is shown with its reason and recorded once.
  EXPECT_EQ(o.Denetim("guncelleme_hata"), 1);
}

}  // namespace
