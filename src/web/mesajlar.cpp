#include "web/mesajlar.h"

namespace web {

const std::map<std::string, std::string>& AuditEtiketleri() {
  static const std::map<std::string, std::string> m = {
      {"giris", "Panele giriş"},
      {"kaynak_degisti", "Kaynak sınırı değişti"},
      {"onizleme_hata", "Site önizlemesi alınamadı"},
      {"uygulama_ayarlandi", "Node.js uygulaması ayarlandı"},
      {"uygulama_kapatildi", "Site PHP'ye döndü"},
      {"uygulama_hata", "Uygulama işlemi yapılamadı"},
      {"uygulama_baslat", "Uygulama başlatıldı"},
      {"uygulama_durdur", "Uygulama durduruldu"},
      {"uygulama_yeniden", "Uygulama yeniden başlatıldı"},
      {"uygulama_komut", "Uygulama komutu çalıştırıldı"},
      {"zaman_acildi", "Zaman makinesi önizlemesi açıldı"},
      {"zaman_hata", "Zaman makinesi önizlemesi açılamadı"},
      {"basliklar_eklendi", "Güvenlik başlıkları eklendi"},
      {"basliklar_hata", "Güvenlik başlıkları eklenemedi"},
      {"gonderim_sinir_degisti", "Giden posta sınırı değişti"},
      {"gonderim_sinir_hata", "Giden posta sınırı uygulanamadı"},
      {"gonderim_acildi", "Durdurulan gönderim açıldı"},
      {"gonderim_ac_hata", "Gönderim açılamadı"},
      {"kaynak_hata", "Kaynak sınırı uygulanamadı"},
      {"site_esitleme_hata", "Site ayarı yeniden üretilemedi"},
      {"giris_hatali", "Hatalı giriş denemesi"},
      {"2fa_hatali", "Hatalı doğrulama kodu"},
      {"2fa_etkinlestirildi", "İki adımlı doğrulama kuruldu"},
      {"2fa_sifirlandi", "İki adımlı doğrulama sıfırlandı"},
      {"parola_sifirlandi", "Parola komut satırından sıfırlandı"},
      {"cikis", "Çıkış"},
      {"kullanici_eklendi", "Panel kullanıcısı eklendi"},
      {"parola_degistirildi", "Panel parolası değiştirildi"},
      {"kullanici_adi_degisti", "Panel kullanıcı adı değiştirildi"},
      {"2fa_yenilendi", "İki adımlı doğrulama yeniden kuruldu"},
      {"site_eklendi", "Site eklendi"},
      {"site_ekle_hata", "Site eklenemedi"},
      {"site_silindi", "Site silindi"},
      {"site_sil_hata", "Site silinemedi"},
      {"db_eklendi", "Veritabanı oluşturuldu"},
      {"db_ekle_hata", "Veritabanı oluşturulamadı"},
      {"db_silindi", "Veritabanı silindi"},
      {"db_sil_hata", "Veritabanı silinemedi"},
      {"db_parola_sifirlandi", "Veritabanı parolası değiştirildi"},
      {"db_parola_hata", "Veritabanı parolası değiştirilemedi"},
      {"sftp_acildi", "SFTP açıldı / parola yenilendi"},
      {"sftp_ac_hata", "SFTP açılamadı"},
      {"sftp_kapatildi", "SFTP kapatıldı"},
      {"sftp_kapat_hata", "SFTP kapatılamadı"},
      {"dosya_yuklendi", "Dosya yüklendi"},
      {"dosya_duzenlendi", "Dosya düzenlendi"},
      {"dosya_olusturuldu", "Dosya oluşturuldu"},
      {"klasor_olusturuldu", "Klasör oluşturuldu"},
      {"dosya_adlandirildi", "Dosya adı değiştirildi"},
      {"dosya_izin", "Dosya izni değiştirildi"},
      {"dosya_silindi", "Dosya silindi"},
      {"arsiv_acildi", "Arşiv açıldı"},
      {"arsiv_olusturuldu", "Arşiv oluşturuldu"},
      {"dosya_hata", "Dosya işlemi başarısız"},
      {"yedek_baslatildi", "Yedekleme başlatıldı"},
      {"yedek_baslat_hata", "Yedekleme başlatılamadı"},
      {"geri_yukleme_baslatildi", "Yedekten geri yükleme başlatıldı"},
      {"geri_yukle_hata", "Geri yükleme başlatılamadı"},
  };
  return m;
}

const std::map<std::string, std::string>& DosyaBildirimleri() {
  static const std::map<std::string, std::string> m = {
      {"klasor", "Klasör oluşturuldu."},
      {"adlandir", "Adı değiştirildi."},
      {"izin", "İzinler değiştirildi."},
      {"sil", "Seçilen öğeler silindi."},
  };
  return m;
}

const std::map<std::string, std::string>& UygulamaIslemleri() {
  static const std::map<std::string, std::string> m = {
      {"baslat", "başlatıldı"},
      {"durdur", "durduruldu"},
      {"yeniden", "yeniden başlatıldı"},
  };
  return m;
}

const std::map<std::string, comingSoon>& YakindaSayfalari() {
  static const std::map<std::string, comingSoon> m = {
      {"webmail",
       comingSoon{"webmail", "Webmail", "inbox", "Aşama 5",
                  "Tarayıcıdan e-posta okuma ve gönderme (Roundcube).", ""}},
  };
  return m;
}

}  // namespace web
