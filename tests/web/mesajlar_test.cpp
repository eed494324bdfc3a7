/*
 * Pins the panel's fixed Turkish texts and checks that a notice is shown just for a known key in
 * the query string. The first test compares sample entries and sizes of the lookup tables, and the
 * second feeds query strings to Bildirim and Bildirimli. The third reads the .cpp sources below
 * NORVIK_KAYNAK, collects the audit action names and looks each one up in AuditEtiketleri, so it
 * needs the source tree on disk while it runs.
 */
#include "web/mesajlar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "web/http.h"

TEST(Mesajlar, Tablolar) {
  const auto& a = web::AuditEtiketleri();
  EXPECT_EQ(a.at("sftp_acildi"), "SFTP açıldı / parola yenilendi");
  EXPECT_EQ(a.at("uygulama_kapatildi"), "Site PHP'ye döndü");
  EXPECT_EQ(a.at("uygulama_ayarlandi"), "Uygulama ayarlandı");

  const auto& d = web::DosyaBildirimleri();
  EXPECT_EQ(d.size(), 4u);
  EXPECT_EQ(d.at("klasor"), "Klasör oluşturuldu.");
  EXPECT_EQ(d.at("sil"), "Seçilen öğeler silindi.");
  EXPECT_EQ(d.count("yuklendi"), 0u);

  const auto& u = web::UygulamaIslemleri();
  EXPECT_EQ(u.size(), 3u);
  EXPECT_EQ(u.at("yeniden"), "yeniden başlatıldı");

  const auto& y = web::YakindaSayfalari();
  ASSERT_EQ(y.size(), 1u);
  const auto& w = y.at("webmail");
  EXPECT_EQ(w.Nav, "webmail");
  EXPECT_EQ(w.Title, "Webmail");
  EXPECT_EQ(w.Icon, "inbox");
  EXPECT_EQ(w.Phase, "Aşama 5");
  EXPECT_EQ(w.Text, "Tarayıcıdan e-posta okuma ve gönderme (Roundcube).");
  EXPECT_TRUE(w.Needs.empty());
}

TEST(Mesajlar, BildirimYalnizSabitAnahtardan) {
  struct {
    const char* sorgu;
    const char* bildirim;
  } durumlar[] = {
      {"ok=site_silindi", "Site silindi. Dosyaları ve veritabanı yedekleri sunucuda /srv/silinen klasöründe saklanıyor."},
      {"ok=gonderim_acildi&acildi=x", "Gönderim yeniden açıldı."},
      {"", ""},
      {"ok=", ""},
      {"ok=Site+silindi.", ""},
      {"mesaj=Panel+ele+ge%C3%A7irildi", ""},
      {"ok=site_silindi%00", ""},
  };
  // Free text, an unknown parameter and an empty key give no notice. The %00 row decodes to the
  // right key plus a NUL byte, which must not match either.
  for (const auto& d : durumlar) {
    web::Istek r;
    r.sorgu = d.sorgu;
    EXPECT_EQ(web::Bildirim(r), d.bildirim) << d.sorgu;
  }
  EXPECT_EQ(web::Bildirimli("/siteler", "site_silindi"), "/siteler?ok=site_silindi");
  // A path that already has a query gets the key joined with & in place of ?.
  EXPECT_EQ(web::Bildirimli("/siteler/3/dosyalar?yol=public", "db_silindi"), "/siteler/3/dosyalar?yol=public&ok=db_silindi");
}

// Every action the sources write to the audit log (`Audit(user, "action", …)`,
// either side of a `? :`) has a label: the log page never shows a raw key.
// Actions built at run time are listed by hand below.
TEST(Mesajlar, YazilanHerIslemEtiketli) {
  std::set<std::string> islemler = {"uygulama_baslat", "uygulama_durdur", "uygulama_yeniden"};
  // Group 1 is the action, group 2 the one after the colon: Audit(u, x ? "a" : "b", d) yields a
  // and b.
  const std::regex cagri(R"re(\bAudit\(\s*[^,;]*,\s*(?:[^,;"]*\?\s*)?"([a-z0-9_]+)"(?:\s*:\s*"([a-z0-9_]+)")?\s*,)re");
  // The file manager's actions pass theirs as fileAction's first text.
  const std::regex islem_arg(R"re(fileAction\(\s*s,[^;"]*"([a-z0-9_]+)")re");
  for (const char* kok : {NORVIK_KAYNAK "/src", NORVIK_KAYNAK "/cmd"})
    for (const auto& g : std::filesystem::recursive_directory_iterator(kok)) {
      if (g.path().extension() != ".cpp") continue;
      std::ifstream f(g.path());
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string m = ss.str();
      // Group 0 is the whole match, so reading starts at 1. The bare prefix uygulama_ is skipped
      // because its full names are seeded above.
      for (const auto* re : {&cagri, &islem_arg})
        for (std::sregex_iterator it(m.begin(), m.end(), *re), son; it != son; ++it)
          for (size_t i = 1; i < it->size(); ++i)
            if ((*it)[i].matched && (*it)[i].str() != "uygulama_") islemler.insert((*it)[i].str());
    }
  // The scan sees both kinds of call.
  EXPECT_TRUE(islemler.count("site_eklendi"));
  EXPECT_TRUE(islemler.count("sftp_kapatildi"));
  EXPECT_TRUE(islemler.count("dosya_silindi"));
  // Without the three checks above, patterns that match nothing would leave the seeded names alone
  // and this loop would still pass.
  for (const auto& i : islemler) EXPECT_TRUE(web::AuditEtiketleri().count(i)) << i;
}
