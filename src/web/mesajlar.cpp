/*
 * Holds the panel's fixed Turkish texts and turns a short key into one of them. A handler that has
 * finished its work adds a key to the redirect target with Bildirimli, and the next request passes
 * through Bildirim, which reads that key back and looks up the sentence. The other tables are
 * handed out whole, for callers to search themselves. The maps are function-local statics returned
 * by const reference, so they are built on first use, stay valid until the program ends and can be
 * read from several threads without a lock.
 */
#include "web/mesajlar.h"

#include "web/http.h"

namespace web {

// The keys are the action names handed to DB.Audit and must match them byte for byte: gonderimAc,
// for instance, writes "gonderim_acildi" on success and "gonderim_ac_hata" on failure, and both
// stand here. Renaming a key means changing the calls that write it as well, while rows already in
// the log keep the old name. A key entered twice still compiles, but the map keeps just one of the
// two texts.
const std::map<std::string, std::string>& AuditEtiketleri() {
  // The language guarantees that a local static is initialised exactly once, even when two
  // requests arrive here first at the same time. Later calls only pay for the check and get the
  // same map.
  static const std::map<std::string, std::string> m = {
      {"giris", "Panele giriş"},
      {"kaynak_degisti", "Kaynak sınırı değişti"},
      {"onizleme_hata", "Site önizlemesi alınamadı"},
      {"uygulama_ayarlandi", "Uygulama ayarlandı"},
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
      {"site_askiya_alindi", "Site askıya alındı"},
      {"site_etkinlestirildi", "Site yeniden yayına alındı"},
      {"askiya_alma_hata", "Sitenin yayın durumu değiştirilemedi"},
      {"altalan_eklendi", "Alt alan adı eklendi"},
      {"altalan_ekle_hata", "Alt alan adı eklenemedi"},
      {"altalan_silindi", "Alt alan adı kaldırıldı"},
      {"altalan_sil_hata", "Alt alan adı kaldırılamadı"},
      {"altalan_tur", "Alt alan adının türü değişti"},
      {"altalan_tur_hata", "Alt alan adının türü değiştirilemedi"},
      {"panel_kayit_hata", "Panel kaydı yazılamadı"},
      {"sftp_kayit_hata", "SFTP kaydı yazılamadı"},
      {"ssl_alindi", "SSL sertifikası alındı"},
      {"ssl_hata", "SSL sertifikası alınamadı"},
      {"ssl_otomatik", "SSL sertifikası kendiliğinden alındı"},
      {"ssl_otomatik_hata", "SSL sertifikası kendiliğinden alınamadı"},
      {"php_ayar_degisti", "PHP ayarları değişti"},
      {"php_ayar_hata", "PHP ayarları uygulanamadı"},
      {"cron_eklendi", "Cron görevi eklendi"},
      {"cron_silindi", "Cron görevi silindi"},
      {"cron_hata", "Cron görevleri uygulanamadı"},
      {"cloudflare_anahtar_kaydedildi", "Cloudflare anahtarı kaydedildi"},
      {"cloudflare_anahtar_silindi", "Cloudflare anahtarı silindi"},
      {"cloudflare_anahtar_hata", "Cloudflare anahtarı kaydedilemedi"},
      {"dns_yonlendirildi", "DNS bu sunucuya yönlendirildi"},
      {"dns_bolge_aktarildi", "DNS bölgesi Cloudflare'e alındı"},
      {"dns_kalip_uygulandi", "DNS kalıbı uygulandı"},
      {"dns_kayit_silindi", "DNS kaydı silindi"},
      {"dns_kayit_atlandi", "DNS kaydı kopyalanamadı"},
      {"dns_hata", "DNS güncellenemedi"},
      {"posta_eklendi", "Posta kutusu eklendi"},
      {"posta_ekle_hata", "Posta kutusu eklenemedi"},
      {"posta_silindi", "Posta kutusu silindi"},
      {"posta_sil_hata", "Posta kutusu silinemedi"},
      {"posta_parola_degisti", "Posta kutusu parolası değişti"},
      {"posta_parola_hata", "Posta kutusu parolası değiştirilemedi"},
      {"posta_kota_degisti", "Posta kutusu kotası değişti"},
      {"posta_kota_hata", "Posta kutusu kotası değiştirilemedi"},
      {"posta_tasima_basladi", "Posta taşıma başladı"},
      {"posta_tasima_hata", "Posta taşıma başlatılamadı"},
      {"posta_dns_yazildi", "Posta DNS kayıtları yazıldı"},
      {"posta_dns_hata", "Posta DNS kayıtları yazılamadı"},
      {"posta_hata", "Posta ayarı uygulanamadı"},
      {"otomatik_yanit_acildi", "Otomatik yanıt açıldı"},
      {"otomatik_yanit_kapandi", "Otomatik yanıt kapatıldı"},
      {"otomatik_yanit_hata", "Otomatik yanıt ayarlanamadı"},
      {"yonlendirme_eklendi", "Posta yönlendirmesi eklendi"},
      {"yonlendirme_silindi", "Posta yönlendirmesi silindi"},
      {"yonlendirme_hata", "Posta yönlendirmesi ayarlanamadı"},
      {"guncelleme_baslatildi", "Panel güncellemesi başlatıldı"},
      {"guncelleme_hata", "Panel güncellemesi başlatılamadı"},
  };
  return m;
}

// Some keys also occur in AuditEtiketleri, but with another wording: there "gonderim_acildi"
// labels a log line, here it is a full sentence for the user. The two tables are independent, so a
// new action that should show a notice after its redirect needs an entry in both.
const std::map<std::string, std::string>& Bildirimler() {
  static const std::map<std::string, std::string> m = {
      {"site_silindi", "Site silindi. Dosyaları ve veritabanı yedekleri sunucuda /srv/silinen klasöründe saklanıyor."},
      {"db_silindi", "Veritabanı silindi. Yedeği sunucuda /srv/silinen klasöründe."},
      {"kutu_silindi", "Posta kutusu silindi. Postaları sunucuda /srv/silinen klasöründe saklanıyor."},
      {"gonderim_acildi", "Gönderim yeniden açıldı."},
      {"denetim_tamam", "Denetim tamamlandı."},
      {"onizleme_kapandi", "Önizleme kapatıldı, geçici kopya silindi."},
      {"uygulama_kaydedildi", "Ayarlar kaydedildi, uygulama çalışıyor."},
      {"uygulama_kaydedildi_durum_yok", "Ayarlar kaydedildi; uygulamanın durumu okunamadı."},
      {"uygulama_kapatildi", "Site yeniden PHP ile çalışıyor; uygulama durduruldu."},
      {"uygulama_baslat", "Uygulama başlatıldı."},
      {"uygulama_durdur", "Uygulama durduruldu."},
      {"uygulama_yeniden", "Uygulama yeniden başlatıldı."},
  };
  return m;
}

std::string Bildirim(const Istek& r) {
  const auto& m = Bildirimler();
  // The value comes from the address and may be anything, so it serves only as a search key and is
  // never copied into the result. The map is const, which rules out operator[]; find also leaves
  // it unchanged when the key is unknown.
  auto it = m.find(r.SorguDegeri("ok"));
  return it == m.end() ? std::string() : it->second;
}

// Takes adres by value and extends that copy, so the caller's string stays as it was.
// "/eposta/gonderim" with the key "gonderim_acildi" becomes "/eposta/gonderim?ok=gonderim_acildi";
// an address that already has a "?" gets "&ok=" instead. The key is appended without
// percent-encoding, so it has to consist of plain characters like those in Bildirimler, and adres
// must not end in a "#" fragment, because the query would become part of it.
std::string Bildirimli(std::string adres, std::string_view anahtar) {
  adres += adres.find('?') == std::string::npos ? "?ok=" : "&ok=";
  adres += anahtar;
  return adres;
}

// Kept apart from Bildirimler although both are reached through the same `ok` flag: Bildirim does
// not search this map, so "?ok=klasor" yields an empty string there. A page that wants these texts
// has to look them up here.
const std::map<std::string, std::string>& DosyaBildirimleri() {
  static const std::map<std::string, std::string> m = {
      {"klasor", "Klasör oluşturuldu."},
      {"adlandir", "Adı değiştirildi."},
      {"izin", "İzinler değiştirildi."},
      {"sil", "Seçilen öğeler silindi."},
  };
  return m;
}

// The keys are the bare action words. With "uygulama_" in front, the same three words are keys in
// AuditEtiketleri and Bildirimler, so a new action has to be added in all three places to be named
// everywhere.
const std::map<std::string, std::string>& UygulamaIslemleri() {
  static const std::map<std::string, std::string> m = {
      {"baslat", "başlatıldı"},
      {"durdur", "durduruldu"},
      {"yeniden", "yeniden başlatıldı"},
  };
  return m;
}

// The map key is repeated as the first field, Nav, of its entry; keep the two equal when adding
// one. The fields are filled by position, so their order must follow the struct.
const std::map<std::string, comingSoon>& YakindaSayfalari() {
  static const std::map<std::string, comingSoon> m = {
      {"webmail",
       comingSoon{"webmail", "Webmail", "inbox", "Aşama 5",
                  "Tarayıcıdan e-posta okuma ve gönderme (Roundcube).", ""}},
  };
  return m;
}

}  // namespace web
