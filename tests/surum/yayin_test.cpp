/*
 * Checks how a signed release manifest is verified and read, how a Yayin turns into JSON and back,
 * and how two version texts compare. The Coz tests sign the manifest bytes with an Ed25519 key
 * from Anahtar and pass text, signature and base64 public key to surum::coz. Failures arrive as
 * metin::Hata, and the messages pin the order of the steps: key, signature, JSON parsing, field
 * rules. A case meant for a later step therefore needs valid input for the earlier ones.
 */
#include "surum/yayin.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>

#include "metin/hata.h"
#include "surum/surum.h"

namespace {

struct PkeySil {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeySil>;

std::string B64(const std::string& ham) {
  // EVP_EncodeBlock writes 4 characters for every started group of 3 bytes, plus a NUL. For 32
  // bytes that is 4 * 11 + 1 = 45; the resize below drops the NUL and leaves 44.
  std::string out(4 * ((ham.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(ham.data()),
                          static_cast<int>(ham.size()));
  out.resize(n);
  return out;
}

// A signing key of the test's own, and the base64 of its public half.
struct Anahtar {
  Pkey pkey;
  std::string acik;

  static Anahtar Yeni() {
    Anahtar a;
    EVP_PKEY* p = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    a.pkey.reset(p);
    a.acik = a.Acik();
    return a;
  }
  // A file that cannot be opened or parsed leaves pkey empty and acik "" instead of throwing, so a
  // caller can assert on pkey.
  static Anahtar Dosyadan(const std::string& yol) {
    Anahtar a;
    std::FILE* f = std::fopen(yol.c_str(), "r");
    if (f) {
      a.pkey.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
      std::fclose(f);
    }
    if (a.pkey) a.acik = a.Acik();
    return a;
  }
  std::string Acik() const {
    std::string ham(32, '\0');
    // n goes in as the room available and comes back as the bytes written: 32 for Ed25519, which
    // B64 turns into 44 characters ending in one "=".
    size_t n = ham.size();
    EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(ham.data()), &n);
    ham.resize(n);
    return B64(ham);
  }
  std::string HamImza(const std::string& veri) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. It also signs the whole
    // message in one call, hence EVP_DigestSign and no update and final steps.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
    std::string imza(64, '\0');
    size_t n = imza.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(imza.data()), &n,
                   reinterpret_cast<const unsigned char*>(veri.data()), veri.size());
    imza.resize(n);
    return imza;
  }
  std::string Imzala(const std::string& veri) const { return B64(HamImza(veri)); }
};

const std::string kOzet(64, 'a');

// The values are pasted in without escaping, and boyut without quotes, so a case can pass 5.5 or a
// quoted "5" to get a size of the wrong type.
std::string Manifest(const std::string& surum, const std::string& dosya,
                     const std::string& ozet = kOzet, const std::string& boyut = "1048576") {
  return R"({"surum":")" + surum + R"(","dosya":")" + dosya + R"(","sha256":")" + ozet +
         R"(","boyut":)" + boyut + R"(,"tarih":"2025-03-14","notlar":["Yeni sayfa","Düzeltmeler"]})";
}

// The message of the failure, or "" when the check passed.
std::string Hatasi(const std::string& m, const std::string& imza, const std::string& anahtar) {
  try {
    surum::coz(m, imza, anahtar);
    return "";
  } catch (const metin::Hata& h) {
    return h.what();
  }
}

constexpr const char* kAnahtarGecersiz = "programdaki açık anahtar geçersiz";
constexpr const char* kImzaYok = "sürüm bilgisinin imzası doğrulanamadı";
constexpr const char* kOkunamadi = "sürüm bilgisi okunamadı";
constexpr const char* kGecersiz = "sürüm bilgisi geçersiz";

TEST(Coz, ImzaliManifestKabul) {
  auto a = Anahtar::Yeni();
  ASSERT_TRUE(a.pkey);
  std::string m = Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz");
  // The signature file usually ends in a line feed; white space at either end
  // does not count.
  for (std::string imza : {a.Imzala(m), a.Imzala(m) + "\n", " \t" + a.Imzala(m) + "\r\n"}) {
    auto y = surum::coz(m, imza, a.acik);
    EXPECT_EQ(y.Surum, "1.2.3");
    EXPECT_EQ(y.Dosya, "norvik-panel-1.2.3.tar.gz");
    EXPECT_EQ(y.SHA256, kOzet);
    EXPECT_EQ(y.Boyut, 1048576);
    EXPECT_EQ(y.Tarih, "2025-03-14");
    EXPECT_EQ(y.Notlar, (std::vector<std::string>{"Yeni sayfa", "Düzeltmeler"}));
  }
}

TEST(Coz, BilinmeyenAnahtarlarAtlanir) {
  auto a = Anahtar::Yeni();
  // Unknown members are skipped whether they come first or last, plain or nested. notlar is left
  // out as well and reads as an empty list.
  std::string m = R"({"kanal":"kararli","surum":"2.0.0","dosya":"norvik-panel-2.0.0.tar.gz",)"
                  R"("sha256":")" + kOzet + R"(","boyut":5,"tarih":"2025-01-01","ek":{"x":[1]}})";
  auto y = surum::coz(m, a.Imzala(m), a.acik);
  EXPECT_EQ(y.Surum, "2.0.0");
  EXPECT_TRUE(y.Notlar.empty());
}

TEST(Coz, AnahtarsizDerlemeHicbirSurumuKabulEtmez) {
  // A build given no key of its own must not fall back to one anyone has.
  auto a = Anahtar::Dosyadan(NORVIK_KAYNAK "/tests/veri/surum-test-anahtar.pem");
  std::string m = Manifest("1.0.3", "norvik-panel-1.0.3.tar.gz");
  // The same key file matches the built-in key in YerlesikTestAnahtari, so a fallback to that key
  // would accept this manifest and reach ADD_FAILURE.
  try {
    surum::coz(m, a.Imzala(m), "");
    ADD_FAILURE() << "anahtarsız doğrulama geçti";
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "bu derlemede sürüm anahtarı yok");
  }
}

TEST(Coz, YerlesikTestAnahtari) {
  // Test builds pass the public half of the test key in tests/veri
  // (scripts/test-anahtari.sh); a manifest signed with that file verifies
  // against the built-in key.
  auto a = Anahtar::Dosyadan(NORVIK_KAYNAK "/tests/veri/surum-test-anahtar.pem");
  ASSERT_TRUE(a.pkey);
  ASSERT_STRNE(surum::YayinAnahtari(), "") << "derlemeye -DNORVIK_YAYIN_ANAHTARI=$(bash scripts/test-anahtari.sh) verin";
  EXPECT_EQ(a.acik, surum::YayinAnahtari());
  std::string m = Manifest("1.0.3", "norvik-panel-1.0.3.tar.gz");
  EXPECT_EQ(surum::coz(m, a.Imzala(m), surum::YayinAnahtari()).Surum, "1.0.3");
  EXPECT_STREQ(surum::ProgramSurumu(), "1.0.2");
}

TEST(Coz, AnahtarHatalari) {
  auto a = Anahtar::Yeni();
  std::string m = Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz");
  std::string imza = a.Imzala(m);
  // 31, 32 and 33 bytes all encode to 44 characters, so the length of the text cannot tell them
  // apart; the decoded length has to be checked.
  std::string otuz_bir = B64(std::string(31, 'k'));
  // Except for the cut-off key and the one with a leading space, the entries keep the right length
  // of 44 characters and are wrong only in content.
  for (std::string anahtar : {
           a.acik.substr(0, 43),           // padding cut off
           otuz_bir,                        // decodes to 31 bytes
           B64(std::string(33, 'k')),       // 33 bytes
           a.acik.substr(0, 42) + "-_",     // URL alphabet is not standard base64
           " " + a.acik,                    // the key is not trimmed
           a.acik.substr(0, 40) + "=AAA",   // padding inside
       }) {
    // The key is refused before the signature is looked at, even a garbage one.
    EXPECT_EQ(Hatasi(m, imza, anahtar), kAnahtarGecersiz) << anahtar;
    EXPECT_EQ(Hatasi(m, "!!!", anahtar), kAnahtarGecersiz) << anahtar;
  }
}

TEST(Coz, ImzaHatalari) {
  auto a = Anahtar::Yeni();
  auto baska = Anahtar::Yeni();
  std::string m = Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz");
  std::string imza = a.Imzala(m);
  std::string degismis = m;
  degismis[degismis.find("1048576")] = '2';

  // All of these give one message, whatever the cause. The signature covers the exact bytes, so
  // even a line feed after the manifest breaks it, while white space around the signature text is
  // ignored.
  struct {
    const char* ad;
    std::string manifest, imza;
  } vakalar[] = {
      {"bir bayt değişmiş manifest", degismis, imza},
      {"başka anahtarın imzası", m, baska.Imzala(m)},
      {"boş imza", m, ""},
      {"base64 olmayan imza", m, "imza yok"},
      {"kısa imza", m, B64(a.HamImza(m).substr(0, 63))},
      {"uzun imza", m, B64(a.HamImza(m) + "x")},
      {"sonda satır sonu eklenmiş manifest", m + "\n", imza},
      {"imzasız manifest", m, B64(std::string(64, '\0'))},
  };
  for (auto& v : vakalar) EXPECT_EQ(Hatasi(v.manifest, v.imza, a.acik), kImzaYok) << v.ad;
}

TEST(Coz, ImzaliAmaOkunamayanVeyaGecersiz) {
  auto a = Anahtar::Yeni();
  // A size must fit a signed 64-bit integer: 9223372036854775807 passes, one more is unreadable. 0
  // and -4 parse but break the rule that boyut is positive, and a missing boyut is refused like 0.
  // A version needs three parts of at most four digits, and dosya must be the exact name built
  // from it.
  struct {
    std::string manifest;
    const char* beklenen;
  } vakalar[] = {
      {"", kOkunamadi},
      {"[1,2]", kOkunamadi},
      {"{\"surum\":", kOkunamadi},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz") + "x", kOkunamadi},
      {R"({"surum":1,"dosya":"norvik-panel-1.2.3.tar.gz"})", kOkunamadi},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", kOzet, "\"5\""), kOkunamadi},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", kOzet, "5.5"), kOkunamadi},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", kOzet, "9223372036854775808"), kOkunamadi},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", kOzet, "9223372036854775807"), ""},
      // dosya names another version than surum
      {Manifest("1.2.3", "norvik-panel-1.2.4.tar.gz"), kGecersiz},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", std::string(64, 'A')), kGecersiz},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", std::string(63, 'a')), kGecersiz},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", kOzet, "0"), kGecersiz},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tar.gz", kOzet, "-4"), kGecersiz},
      {Manifest("1.2", "norvik-panel-1.2.tar.gz"), kGecersiz},
      {Manifest("12345.0.0", "norvik-panel-12345.0.0.tar.gz"), kGecersiz},
      {Manifest("1.2.3", "../norvik-panel-1.2.3.tar.gz"), kGecersiz},
      {Manifest("1.2.3", "norvik-panel-1.2.3.tgz"), kGecersiz},
      {R"({"surum":"1.2.3","dosya":"norvik-panel-1.2.3.tar.gz","sha256":")" + kOzet + R"("})",
       kGecersiz},
      {"{}", kGecersiz},
  };
  for (auto& v : vakalar) {
    // Signed afresh for the case at hand, so the signature step passes and the result comes from
    // parsing or the field rules.
    EXPECT_EQ(Hatasi(v.manifest, a.Imzala(v.manifest), a.acik), v.beklenen) << v.manifest;
  }
}

TEST(Yayin, JSON) {
  surum::Yayin y{"1.0.2", "norvik-panel-1.0.2.tar.gz", kOzet, 7, "2025-02-01", {}};
  // Compared as text, which fixes the member order too. An empty notlar is left out, while the
  // other members are written even when empty or 0.
  EXPECT_EQ(metin::json(y).dump(),
            R"({"surum":"1.0.2","dosya":"norvik-panel-1.0.2.tar.gz","sha256":")" + kOzet +
                R"(","boyut":7,"tarih":"2025-02-01"})");
  EXPECT_EQ(metin::json(surum::Yayin{}).dump(),
            R"({"surum":"","dosya":"","sha256":"","boyut":0,"tarih":""})");
  y.Notlar = {"a"};
  EXPECT_EQ(metin::json(y).get<surum::Yayin>(), y);
  // null counts as a missing member: the field keeps its default and reading goes on to boyut.
  EXPECT_EQ(metin::json::parse(R"({"surum":null,"notlar":null,"boyut":3})").get<surum::Yayin>(),
            (surum::Yayin{"", "", "", 3, "", {}}));
}

TEST(Yeni, Karsilastirma) {
  // Parts are compared as numbers from the left, so 10 beats 9 in 1.10.0 against 1.9.9. If either
  // text is not three parts of one to four digits, the answer is false, not an error. A trailing
  // line feed or leading space breaks the pattern; a leading zero does not.
  struct {
    const char *a, *b;
    bool yeni;
  } vakalar[] = {
      {"1.10.0", "1.9.9", true},  // numbers, not text
      {"1.9.9", "1.10.0", false},
      {"1.2.3", "1.2.3", false},
      {"1.2.4", "1.2.3", true},
      {"1.3.0", "1.2.9", true},
      {"2.0.0", "1.99.99", true},
      {"2.0.0", "10.0.0", false},
      {"1.2", "1.1.9", false},  // two parts do not match the pattern
      {"1.2.3", "1.2", false},
      {"1.2.3-beta", "1.2.2", false},
      {"12345.0.0", "1.0.0", false},  // five digits
      {"9999.0.0", "1.0.0", true},
      {"01.0.0", "0.9.0", true},
      {"1.0.0", "", false},
      {"", "", false},
      {"1.0.0\n", "0.0.1", false},
      {" 1.0.0", "0.0.1", false},
      {"1.0.0.0", "0.0.1", false},
  };
  for (auto& v : vakalar) EXPECT_EQ(surum::Yeni(v.a, v.b), v.yeni) << v.a << " > " << v.b;
}

}  // namespace
