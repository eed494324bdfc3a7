#pragma once
// Where the mail stack keeps what the agent writes. The main configuration of
// Postfix, Dovecot and Rspamd (installed outside the agent) refers to these.
namespace ajan::posta {

inline constexpr const char* kPostfixKlasoru = "/etc/postfix/norvik";
inline constexpr const char* kAlanAdlari = "/etc/postfix/norvik/alan-adlari";
inline constexpr const char* kKutular = "/etc/postfix/norvik/kutular";
inline constexpr const char* kGonderenler = "/etc/postfix/norvik/gonderenler";
inline constexpr const char* kYonlendirmeler = "/etc/postfix/norvik/yonlendirmeler";
inline constexpr const char* kDKIMHaritasi = "/etc/rspamd/norvik-dkim.map";
inline constexpr const char* kKullanicilar = "/etc/dovecot/norvik/kullanicilar";
inline constexpr const char* kSNITablosu = "/etc/postfix/norvik/sni";
inline constexpr const char* kSNIDb = "/etc/postfix/norvik/sni.db";
inline constexpr const char* kSNIConf = "/etc/dovecot/norvik/sni.conf";
inline constexpr const char* kPostaKoku = "/var/mail/vhosts";
inline constexpr const char* kDKIMKlasoru = "/var/lib/rspamd/dkim";
inline constexpr const char* kDKIMSecici = "posta";
inline constexpr const char* kTasimaAyarKlasoru = "/run/norvik-posta-tasi";
inline constexpr const char* kTasimaKayitKlasoru = "/var/lib/norvik-posta/tasima";

}  // namespace ajan::posta
