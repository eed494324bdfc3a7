#include "web/mesajlar.h"

#include <gtest/gtest.h>

TEST(Mesajlar, Tablolar) {
  const auto& a = web::AuditEtiketleri();
  EXPECT_EQ(a.size(), 58u);
  EXPECT_EQ(a.at("sftp_acildi"), "SFTP açıldı / parola yenilendi");
  EXPECT_EQ(a.at("uygulama_kapatildi"), "Site PHP'ye döndü");
  EXPECT_EQ(a.count("guncelleme_hata"), 0u);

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
