// The pure parts of the agent's mail: the six generated texts, the Sieve
// script, the migration's settings and messages, the DKIM value and the SNI
// texts. What touches the servers is proven in the mail sandbox stage.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ajan/posta/dkim.h"
#include "ajan/posta/klasor.h"
#include "ajan/posta/otomatik.h"
#include "ajan/posta/sni.h"
#include "ajan/posta/tasima.h"
#include "ajan/posta/yaz.h"
#include "metin/hata.h"

namespace {

using ajanproto::OtomatikYanit;
using ajanproto::PostaAlan;
using ajanproto::PostaAyar;
using ajanproto::PostaKutu;
using ajanproto::PostaYonlendirme;
using namespace ajan::posta;

PostaKutu Kutu(std::string ad, int64_t kota, std::string parola = "") {
  PostaKutu k;
  k.Ad = std::move(ad);
  k.Kota = kota;
  k.Parola = std::move(parola);
  return k;
}
PostaYonlendirme Yon(std::string ad, std::vector<std::string> h) {
  PostaYonlendirme y;
  y.Ad = std::move(ad);
  y.Hedefler = std::move(h);
  return y;
}
PostaAlan Alan(std::string d, std::vector<PostaKutu> k, std::vector<PostaYonlendirme> y = {}) {
  PostaAlan a;
  a.Domain = std::move(d);
  a.Kutular = std::move(k);
  a.Yonlendirmeler = std::move(y);
  return a;
}

// A stand-in hash: shows which password was hashed, at no bcrypt cost.
std::string SahteOzet(const std::string& p) { return "$2a$10$" + p; }

PostaMetinleri Yap(const PostaAyar& a, const std::map<std::string, std::string>& ozetler = {},
                   std::vector<std::string>* hazirlanan = nullptr) {
  return postaMetinleri(
      a, ozetler, [&](const std::string& d) { if (hazirlanan) hazirlanan->push_back(d); }, SahteOzet);
}

TEST(PostaMetinleri, AltiDosyaSiraliVeBaytBayt) {
  PostaAyar a;
  a.Alanlar = std::vector<PostaAlan>{
      Alan("b.test", {Kutu("x", 100), Kutu("eski", 50, "eski-parola-1")}),
      Alan("a.test", {Kutu("info", 250, "info-parola-1")},
           {Yon("satis", {"info@a.test", "x@b.test", "dis@uzak.test"}), Yon("info", {"x@b.test"}),
            Yon("dis", {"dis@uzak.test"})}),
  };
  std::vector<std::string> sira;
  auto m = Yap(a, {{"x@b.test", "{SHA512-CRYPT}$6$eski"}}, &sira);
  EXPECT_EQ(sira, (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_EQ(m.alanAdlari, "a.test OK\nb.test OK\n");
  EXPECT_EQ(m.kutular, "info@a.test a.test/info/\nx@b.test b.test/x/\neski@b.test b.test/eski/\n");
  // A forward that is also a mailbox, and one with only outside targets, add no sender line.
  EXPECT_EQ(m.gonderenler,
            "info@a.test info@a.test\nsatis@a.test info@a.test,x@b.test\nx@b.test x@b.test\neski@b.test eski@b.test\n");
  EXPECT_EQ(m.yonlendirmeler,
            "satis@a.test info@a.test,x@b.test,dis@uzak.test\ninfo@a.test x@b.test\ndis@a.test dis@uzak.test\n");
  EXPECT_EQ(m.dkimHaritasi, "a.test posta\nb.test posta\n");
  EXPECT_EQ(m.kullanicilar,
            "info@a.test:{BLF-CRYPT}$2a$10$info-parola-1::::::userdb_quota_rule=*:storage=250M\n"
            "x@b.test:{SHA512-CRYPT}$6$eski::::::userdb_quota_rule=*:storage=100M\n"
            "eski@b.test:{BLF-CRYPT}$2a$10$eski-parola-1::::::userdb_quota_rule=*:storage=50M\n");
  EXPECT_EQ(m.ozetlenen, 2);
}

TEST(PostaMetinleri, BosKayitBosDosyalar) {
  for (bool liste : {false, true}) {
    PostaAyar a;
    if (liste) a.Alanlar = std::vector<PostaAlan>{};
    auto m = Yap(a);
    EXPECT_EQ(m.alanAdlari + m.kutular + m.gonderenler + m.yonlendirmeler + m.dkimHaritasi + m.kullanicilar, "");
    EXPECT_EQ(m.ozetlenen, 0);
  }
}

TEST(PostaMetinleri, Hatalar) {
  PostaAyar a;
  a.Alanlar = std::vector<PostaAlan>{Alan("b.test", {Kutu("yeni", 100)}), Alan("a.test", {Kutu("info", 100, "p")})};
  try {
    Yap(a);
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "yeni@b.test için parola gerekli");
  }
  // The domain step's failure ends the build before any later domain.
  std::vector<std::string> sira;
  EXPECT_THROW(postaMetinleri(
                   a, {},
                   [&](const std::string& d) {
                     sira.push_back(d);
                     throw metin::Hata(d + " bu sunucuda bir site değil");
                   },
                   SahteOzet),
               metin::Hata);
  EXPECT_EQ(sira, (std::vector<std::string>{"a.test"}));
  // The real hash refuses 73 bytes with its own text.
  PostaAyar uzun;
  uzun.Alanlar = std::vector<PostaAlan>{Alan("a.test", {Kutu("info", 100, std::string(73, 'p'))})};
  try {
    postaMetinleri(uzun, {}, [](const std::string&) {}, [](const std::string& p) {
      if (p.size() > 72) throw metin::Hata("bcrypt: password length exceeds 72 bytes");
      return p;
    });
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "bcrypt: password length exceeds 72 bytes");
  }
}

TEST(Sieve, Tirnak) {
  struct {
    std::string girdi, beklenen;
  } tablo[] = {
      {"", "\"\""},
      {"düz metin", "\"düz metin\""},
      {"a\"b", "\"a\\\"b\""},
      {"c:\\yol\\", "\"c:\\\\yol\\\\\""},
      {"satır\nsonu", "\"satır\nsonu\""},
  };
  for (auto& t : tablo) EXPECT_EQ(sieveString(t.girdi), t.beklenen) << t.girdi;
}

TEST(Sieve, Betik) {
  const std::string bas = "# NORVIKANT Panel tarafından üretilir.\nrequire [\"vacation\", \"date\", \"relational\"];\n";
  const std::string vac = "vacation :days 1 :addresses [\"info@a.test\"] :subject ";
  struct {
    const char* ad;
    OtomatikYanit y;
    std::string beklenen;
  } tablo[] = {
      {"gunsuz", {"Tatil", "Yoktayım.", "", ""}, bas + vac + "\"Tatil\" text:\nYoktayım.\n.\n;\n"},
      {"yalniz-son",
       {"Tatil", "Yok", "", "2025-07-10"},
       bas + "if allof(currentdate :value \"le\" \"date\" \"2025-07-10\") {\n" + vac + "\"Tatil\" text:\nYok\n.\n;\n}\n"},
      {"iki-gun",
       {"Tatil", "Yok", "2025-07-01", "2025-07-10"},
       bas + "if allof(currentdate :value \"ge\" \"date\" \"2025-07-01\", currentdate :value \"le\" \"date\" "
             "\"2025-07-10\") {\n" +
           vac + "\"Tatil\" text:\nYok\n.\n;\n}\n"},
      {"kacis", {"\"Ben\" \\ yokum", "x", "", ""}, bas + vac + "\"\\\"Ben\\\" \\\\ yokum\" text:\nx\n.\n;\n"},
      {"nokta-crlf-son-satir",
       {"K", ".nokta\r\nikinci\r\n..iki\n", "", ""},
       bas + vac + "\"K\" text:\n..nokta\nikinci\n...iki\n\n.\n;\n"},
      {"satir-sonu-cr", {"K", "a\r\rb\r", "", ""}, bas + vac + "\"K\" text:\na\r\rb\n.\n;\n"},
  };
  for (auto& t : tablo) EXPECT_EQ(vacationScript("info@a.test", t.y), t.beklenen) << t.ad;
}

TEST(Tasima, DovecotDegeri) {
  struct {
    std::string girdi;
    bool yuzde;
    std::string beklenen;
  } tablo[] = {
      {"kullanici", true, "\"kullanici\""},
      {"a\"b\\c%d", true, "\"a\\\"b\\\\c%%d\""},
      {"a\"b\\c%d", false, "\"a\\\"b\\\\c%d\""},
      {"", true, "\"\""},
  };
  for (auto& t : tablo) EXPECT_EQ(dovecotValue(t.girdi, t.yuzde), t.beklenen) << t.girdi;
}

TEST(Tasima, AyarDosyasi) {
  ajanproto::PostaKaynak k;
  k.Sunucu = "imap.eski.test";
  k.Port = 993;
  k.Kullanici = "eski%kullanici";
  k.Parola = "p%\"\\q";
  EXPECT_EQ(tasimaAyari(k),
            "# NORVIKANT Panel: geçici posta taşıma ayarı (iş bitince silinir).\n"
            "!include /etc/dovecot/dovecot.conf\n"
            "imapc_host = imap.eski.test\n"
            "imapc_port = 993\n"
            "imapc_ssl = imaps\n"
            "imapc_ssl_verify = yes\n"
            "imapc_user = \"eski%%kullanici\"\n"
            "imapc_password = \"p%\\\"\\\\q\"\n"
            "imapc_features = rfc822.size fetch-headers\n"
            "mail_prefetch_count = 20\n");
}

TEST(Tasima, DoveadmHatasi) {
  const std::string giris = "eski sunucu kullanıcı adını veya parolayı kabul etmedi";
  const std::string baglanti = "eski sunucuya bağlanılamadı (sunucu adı ve 993 portu doğru mu?)";
  std::string uzun = "ilk satır\n" + std::string(290, 'x') + "ğğğğğğ";  // a cut in the middle of a letter
  struct {
    std::string cikti, hata, beklenen;
  } tablo[] = {
      {"Error: imapc(x): Authentication failed: [AUTHENTICATIONFAILED] bad", "exit status 75", giris},
      {"NO [AUTHENTICATIONFAILED]", "", giris},
      {"Error: connect(127.0.0.1:993) failed: Connection refused", "", baglanti},
      {"Error: Connection timed out", "", baglanti},
      {"Error: connect(10.0.0.1:993) failed", "", baglanti},
      {"  ilk\nikinci satır  \n\n", "exit status 1", "ikinci satır"},
      {"", "exit status 2", "exit status 2"},
      {"   \n  ", "signal: terminated", "signal: terminated"},
      {uzun, "", std::string(290, 'x') + "ğğğğğ"},
  };
  for (auto& t : tablo) EXPECT_EQ(doveadmError(t.cikti, t.hata), t.beklenen) << t.cikti;
}

TEST(Tasima, AramaVeMesaj) {
  const char* eski = std::getenv("TZ");
  std::string eski_tz = eski ? eski : "";
  ::setenv("TZ", "Europe/Istanbul", 1);
  ::tzset();
  EXPECT_EQ(tasimaAramasi(0), (std::vector<std::string>{"all"}));
  // 30 June 2025 00:30 in Istanbul is still 29 June in UTC: the local day counts.
  EXPECT_EQ(tasimaAramasi(1751232600), (std::vector<std::string>{"since", "2025-06-28"}));
  // Across a month and a year.
  EXPECT_EQ(tasimaAramasi(1735732800), (std::vector<std::string>{"since", "2024-12-30"}));
  if (eski) ::setenv("TZ", eski_tz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();

  EXPECT_EQ(tasimaMesaji(100, 130), "Tamamlandı: kutuda 130 posta var (30 yeni kopyalandı).");
  EXPECT_EQ(tasimaMesaji(130, 100), "Tamamlandı: kutuda 100 posta var (0 yeni kopyalandı).");
  EXPECT_EQ(tasimaMesaji(0, 4), "Tamamlandı: kutuda 4 posta var (4 yeni kopyalandı).");
}

TEST(Tasima, Kimlik) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  std::string adres = "info@a.test";
  SHA256(reinterpret_cast<const unsigned char*>(adres.data()), adres.size(), h);
  char beklenen[13];
  for (int i = 0; i < 6; ++i) std::snprintf(beklenen + 2 * i, 3, "%02x", h[i]);
  EXPECT_EQ(tasimaID(adres), beklenen);
  EXPECT_EQ(tasimaID(adres).size(), 12u);
  EXPECT_NE(tasimaID("info@b.test"), tasimaID(adres));
}

// --- DKIM value from key files of each form ---

struct AnahtarSil {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::string PEM(EVP_PKEY* k, bool geleneksel) {
  BIO* b = BIO_new(BIO_s_mem());
  if (geleneksel) PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  else PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string AcikAnahtar(EVP_PKEY* k) {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(k, &der);
  std::string b64(4 * ((static_cast<size_t>(n) + 2) / 3) + 1, '\0');
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, n);
  OPENSSL_free(der);
  b64.resize(static_cast<size_t>(m));
  return b64;
}

class DKIM : public ::testing::Test {
 protected:
  void SetUp() override {
    char sablon[] = "/tmp/dkim-testi-XXXXXX";
    ASSERT_NE(::mkdtemp(sablon), nullptr);
    klasor_ = sablon;
  }
  void TearDown() override { std::system(("rm -rf " + klasor_).c_str()); }
  std::string Yaz(const std::string& ad, const std::string& icerik) {
    std::string yol = klasor_ + "/" + ad;
    std::ofstream(yol, std::ios::binary) << icerik;
    return yol;
  }
  std::string klasor_;
};

TEST_F(DKIM, PKCS1VePKCS8AyniDeger) {
  std::unique_ptr<EVP_PKEY, AnahtarSil> rsa(EVP_RSA_gen(2048));
  ASSERT_TRUE(rsa);
  std::string pkcs1 = PEM(rsa.get(), true), pkcs8 = PEM(rsa.get(), false);
  ASSERT_NE(pkcs1.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  ASSERT_NE(pkcs8.find("BEGIN PRIVATE KEY"), std::string::npos);
  std::string beklenen = "v=DKIM1; k=rsa; p=" + AcikAnahtar(rsa.get());
  EXPECT_EQ(dkimRecord(Yaz("a.pem", pkcs1)), beklenen);
  EXPECT_EQ(dkimRecord(Yaz("b.pem", pkcs8)), beklenen);
  // Only the first block counts; text around it is ignored.
  EXPECT_EQ(dkimRecord(Yaz("c.pem", "önce\n" + pkcs1 + pkcs8)), beklenen);
}

TEST_F(DKIM, RSAOlmayanVeBozukAnahtar) {
  std::unique_ptr<EVP_PKEY, AnahtarSil> ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ec);
  struct {
    std::string ad, icerik, hata;
  } tablo[] = {
      {"ec8", PEM(ec.get(), false), "RSA anahtarı değil"},
      {"ec1", PEM(ec.get(), true), "RSA anahtarı değil"},
      {"bos", "", "anahtar okunamadı"},
      {"duz", "PEM değil\n", "anahtar okunamadı"},
      {"bozuk", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", "RSA anahtarı değil"},
  };
  for (auto& t : tablo) {
    try {
      dkimRecord(Yaz(t.ad, t.icerik));
      ADD_FAILURE() << t.ad;
    } catch (const metin::Hata& e) {
      EXPECT_EQ(std::string(e.what()), t.hata) << t.ad;
    }
  }
  EXPECT_THROW(dkimRecord(klasor_ + "/yok"), metin::Hata);
}

// --- SNI texts ---

TEST(SNI, Metinler) {
  const std::string baslik = "# NORVIKANT Panel tarafından üretilir: posta adlarının sertifikaları (SNI).\n";
  auto m = sniMetinleri({"b.test", "a.test", "c.test"}, [](const std::string& d) -> std::optional<std::vector<std::string>> {
    if (d == "a.test") return std::vector<std::string>{"mail.a.test", "a.test", "smtp.a.test", "x.b.test", "Kotu.a.test"};
    if (d == "b.test") return std::vector<std::string>{"mail.b.test"};
    return std::nullopt;
  });
  const std::string la = "/etc/letsencrypt/live/mail.a.test", lb = "/etc/letsencrypt/live/mail.b.test";
  EXPECT_EQ(m.postfix, "mail.a.test " + la + "/privkey.pem " + la + "/fullchain.pem\nsmtp.a.test " + la +
                           "/privkey.pem " + la + "/fullchain.pem\nmail.b.test " + lb + "/privkey.pem " + lb +
                           "/fullchain.pem\n");
  EXPECT_EQ(m.dovecot, baslik + "local_name mail.a.test {\n  ssl_cert = <" + la + "/fullchain.pem\n  ssl_key = <" + la +
                           "/privkey.pem\n}\nlocal_name smtp.a.test {\n  ssl_cert = <" + la +
                           "/fullchain.pem\n  ssl_key = <" + la + "/privkey.pem\n}\nlocal_name mail.b.test {\n  ssl_cert = <" +
                           lb + "/fullchain.pem\n  ssl_key = <" + lb + "/privkey.pem\n}\n");
  EXPECT_EQ(m.dosyalar, (std::vector<std::string>{la + "/privkey.pem", la + "/fullchain.pem", lb + "/privkey.pem",
                                                  lb + "/fullchain.pem"}));

  auto bos = sniMetinleri({"a.test"}, [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(bos.postfix, "");
  EXPECT_EQ(bos.dovecot, baslik);
}

// A retired mailbox moved to a folder on another file system (/dev/shm to
// /tmp) while delivery goes on: only what a pass copied leaves the source.
class PostaTasimaKlasoru : public ::testing::Test {
 protected:
  void SetUp() override {
    char k[] = "/dev/shm/ajan-posta-XXXXXX";
    char h[] = "/tmp/ajan-posta-XXXXXX";
    if (!::mkdtemp(k) || !::mkdtemp(h)) GTEST_SKIP() << "geçici klasör yok";
    kaynak_ = k;
    hedef_ = h;
    struct stat a{}, b{};
    ::stat(k, &a);
    ::stat(h, &b);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm ile /tmp aynı dosya sisteminde";
    Yaz("kutu/cur/1.a:2,S", "eski");
    Yaz("kutu/new/2.b", "ikinci");
    std::filesystem::create_directories(kaynak_ + "/kutu/tmp");
    ust_ = ::open(k, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override {
    if (ust_ >= 0) ::close(ust_);
    std::error_code e;
    if (!kaynak_.empty()) std::filesystem::remove_all(kaynak_, e);
    if (!hedef_.empty()) std::filesystem::remove_all(hedef_, e);
  }
  void Yaz(const std::string& ad, const std::string& icerik) const {
    std::filesystem::create_directories(std::filesystem::path(kaynak_ + "/" + ad).parent_path());
    std::ofstream(kaynak_ + "/" + ad, std::ios::binary) << icerik;
  }
  static std::string Oku(const std::string& yol) {
    std::ifstream f(yol, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string kaynak_, hedef_;
  int ust_ = -1;
};

TEST_F(PostaTasimaKlasoru, KopyalanirkenGelenPostaSilinmez) {
  std::string hedef = hedef_ + "/kutu";
  // During the first copy a message arrives and one is read (renamed to cur).
  AgacTasi(ust_, "kutu", kaynak_ + "/kutu", hedef, [&](int tur) {
    if (tur != 0) return;
    Yaz("kutu/new/3.c", "teslim");
    ASSERT_EQ(::rename((kaynak_ + "/kutu/new/2.b").c_str(), (kaynak_ + "/kutu/cur/2.b:2,S").c_str()), 0);
  });
  EXPECT_FALSE(std::filesystem::exists(kaynak_ + "/kutu"));
  EXPECT_EQ(Oku(hedef + "/cur/1.a:2,S"), "eski");
  EXPECT_EQ(Oku(hedef + "/new/3.c"), "teslim");
  // The read message is there under both names: a copy too many, never one too few.
  EXPECT_EQ(Oku(hedef + "/new/2.b"), "ikinci");
  EXPECT_EQ(Oku(hedef + "/cur/2.b:2,S"), "ikinci");
  EXPECT_TRUE(std::filesystem::is_directory(hedef + "/tmp"));
}

TEST_F(PostaTasimaKlasoru, SurekliTeslimattaKalanYerindeKalir) {
  std::string hedef = hedef_ + "/kutu";
  int n = 0;
  try {
    AgacTasi(ust_, "kutu", kaynak_ + "/kutu", hedef, [&](int) { Yaz("kutu/new/t" + std::to_string(n++), "yeni"); });
    ADD_FAILURE() << "hata bekleniyordu";
  } catch (const metin::Hata& e) {
    EXPECT_NE(std::string(e.what()).find("kopyalanmayanlar yerinde bırakıldı"), std::string::npos) << e.what();
  }
  ASSERT_GT(n, 1);
  // Every message delivered is either copied or still in the source.
  for (int i = 0; i < n; ++i) {
    std::string ad = "/new/t" + std::to_string(i);
    EXPECT_TRUE(std::filesystem::exists(hedef + ad) || std::filesystem::exists(kaynak_ + "/kutu" + ad)) << ad;
  }
  EXPECT_TRUE(std::filesystem::exists(kaynak_ + "/kutu/new/t" + std::to_string(n - 1)));
  EXPECT_EQ(Oku(hedef + "/cur/1.a:2,S"), "eski");
}

}  // namespace
