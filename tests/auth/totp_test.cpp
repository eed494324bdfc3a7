/*
 * Checks code generation against known vectors and the oathtool program, then the Base32 and QR
 * output, and last the enrolment, sign-in, change and reset of the second factor in a database.
 * The auth functions take a user record from the caller and may write to it, yet the stored row
 * decides. Tests therefore pass a freshly read record for the normal case and an old one to show
 * that it is refused. An accepted code uses up its 30-second step, so most flows move the clock
 * before the next code.
 */
#include "auth/totp.h"

#include <cstdio>
#include <fstream>

#include "metin/surec.h"
#include "ortak.h"

namespace {

const std::string kRFCSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"

// Dereferences the result unchecked, so the secret must be valid Base32.
std::string Kod(const std::string& secret, int64_t t) { return *auth::TOTPKod(secret, t); }

}  // namespace

// The published vectors have eight digits, and a six-digit code is their tail: 94287082 becomes
// 287082. The last time value does not fit in 32 bits.
TEST(TOTP, RFC6238Vektorleri) {
  struct {
    int64_t t;
    const char* kod;
  } vakalar[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (auto& v : vakalar) EXPECT_EQ(Kod(kRFCSecret, v.t), v.kod) << v.t;
  EXPECT_EQ(auth::TOTPAdim(59), 1);
  EXPECT_EQ(auth::TOTPAdim(60), 2);
  EXPECT_EQ(auth::TOTPAdim(0), 0);
}

TEST(TOTP, OathtoolIleAyni) {
  // 20 bytes are 160 bits, which is exactly 32 Base32 characters of 5 bits, so no padding question
  // arises.
  std::string secret = auth::Base32({0x3d, 0xc6, 0xca, 0xa4, 0x82, 0x4a, 0x6d, 0x28, 0x87, 0x67,
                                     0xb2, 0x33, 0x1e, 0x20, 0xb4, 0x31, 0x66, 0xcb, 0x85, 0xd9});
  ASSERT_EQ(secret.size(), 32u);
  // 1700000029 and 1700000030 fall in the same step, 56666667, which began at 1700000010. The last
  // value lies beyond the signed 32-bit range.
  for (int64_t t : {int64_t{0}, int64_t{1700000000}, int64_t{1700000029}, int64_t{1700000030}, int64_t{4102444800}}) {
    metin::Komut k;
    k.argv = {"oathtool", "--totp", "-b", "-d", "6", "-N", "@" + std::to_string(t), secret};
    k.ciktiyi_ayir = true;
    auto r = metin::Calistir(k);
    ASSERT_TRUE(r.Basarili()) << metin::KomutHatasi(k, r);
    // oathtool ends its output with a newline.
    EXPECT_EQ(Kod(secret, t) + "\n", r.cikti) << t;
  }
}

TEST(TOTP, Base32) {
  std::vector<unsigned char> b = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
  EXPECT_EQ(auth::Base32(b), kRFCSecret);
  EXPECT_EQ(auth::decodeSecret(kRFCSecret), b);
  // 'f' and 'o' give 16 bits, split as 01100 11001 10111 1; four zero bits complete the last group
  // to 10000, which is Q.
  EXPECT_EQ(auth::Base32({'f', 'o'}), "MZXQ");
  EXPECT_EQ(auth::decodeSecret("MZXQ"), (std::vector<unsigned char>{'f', 'o'}));
  // Refused are lowercase, padding, a digit outside the alphabet, a space and lengths that no
  // whole number of bytes produces (1 and 3). MZXR differs from MZXQ only in the leftover bits,
  // which must be zero; otherwise two texts would stand for one key.
  for (const char* kotu : {"gezdgnbv", "MZXQ====", "MZX1", "M", "MZX", "MZXR", "ABC DEF"})
    EXPECT_TRUE(auth::decodeSecret(kotu).empty()) << kotu;
  EXPECT_FALSE(auth::TOTPKod("bozuk!", 0));
  EXPECT_FALSE(auth::TOTPKod("", 0));
}

TEST(TOTP, KeyURI) {
  std::string s = kRFCSecret;
  // The parameters are in alphabetical order and a space is written as %20, not as a plus sign.
  EXPECT_EQ(auth::KeyURI("admin", s),
            "otpauth://totp/NORVIKANT%20Panel:admin?algorithm=SHA1&digits=6&issuer=NORVIKANT%20Panel&period=30&secret=" +
                s);
}

TEST(TOTP, QRKoduAnahtarURIsineCozulur) {
  std::string secret = auth::Base32(std::vector<unsigned char>(20, 0xa7));
  std::string b64 = auth::qrPNG("admin", secret);
  // Standard base64 with padding.
  EXPECT_EQ(b64.size() % 4, 0u);
  std::string png(b64.size(), '\0');
  std::string yol = (std::filesystem::temp_directory_path() / "qr-test-XXXXXX").string();
  // mkstemp creates the file and puts its name into yol; the descriptor is not needed, as the
  // stream below opens the file by name.
  int fd = ::mkstemp(yol.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    metin::Komut k;
    k.argv = {"base64", "-d"};
    k.girdi = b64;
    k.ciktiyi_ayir = true;
    auto r = metin::Calistir(k);
    ASSERT_TRUE(r.Basarili());
    png = r.cikti;
    // The temporary stream is destroyed at the end of this statement, so the data is on file
    // before zbarimg reads it.
    std::ofstream(yol, std::ios::binary) << png;
  }
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // PNG numbers are big endian. Width and height start at offset 16, after the 8-byte signature
  // and the 4-byte length and type of the first chunk. The casts stop a signed char from spreading
  // its sign bit.
  auto be32 = [&](size_t i) {
    return (static_cast<unsigned char>(png[i]) << 24) | (static_cast<unsigned char>(png[i + 1]) << 16) |
           (static_cast<unsigned char>(png[i + 2]) << 8) | static_cast<unsigned char>(png[i + 3]);
  };
  EXPECT_EQ(be32(16), 220u);  // width
  EXPECT_EQ(be32(20), 220u);  // height
  metin::Komut k;
  k.argv = {"zbarimg", "--raw", "-q", yol};
  k.ciktiyi_ayir = true;
  auto r = metin::Calistir(k);
  // Removed before the assertion, which would leave the test on failure.
  std::remove(yol.c_str());
  ASSERT_TRUE(r.Basarili()) << metin::KomutHatasi(k, r) << r.hata_cikti;
  EXPECT_EQ(r.cikti, auth::KeyURI("admin", secret) + "\n");
}

// Adds one user to the fixture. u_ is a copy in memory that PendingTOTP fills in, while Tazele
// reads the row again, so comparing the two shows what was really stored.
class TOTPTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    auth::CreateUser(*d_, "admin", "parola-parola");
    u_ = auth::UserByName(*d_, "admin");
  }
  auth::User Tazele() { return auth::UserByID(*d_, u_.ID); }
  int64_t T() const { return std::chrono::duration_cast<std::chrono::seconds>(simdi_.time_since_epoch()).count(); }
  auth::User u_;
};

TEST_F(TOTPTest, KurulumAyniSirriGosterir) {
  // The first call creates and stores the secret, and later calls return it again. A reloaded
  // setup page thus matches the app that scanned the first QR code.
  auto k1 = auth::PendingTOTP(*d_, u_);
  EXPECT_EQ(k1.secret.size(), 32u);
  EXPECT_EQ(u_.TOTPSecret, k1.secret);
  EXPECT_EQ(Tazele().TOTPSecret, k1.secret);
  auto taze = Tazele();
  auto k2 = auth::PendingTOTP(*d_, taze);
  EXPECT_EQ(k2.secret, k1.secret);
  EXPECT_EQ(k2.qr, k1.qr);
  EXPECT_FALSE(Tazele().TOTPEnabled);
}

TEST_F(TOTPTest, DogrulamaPencereleriVeTekrar) {
  Saniye(1700000015);  // inside step 56666667
  auth::PendingTOTP(*d_, u_);
  const std::string s = u_.TOTPSecret;
  // Malformed codes never reach the database.
  for (const char* kotu : {"", "12345", "1234567", "12 456", " 123456"})
    EXPECT_FALSE(auth::VerifyTOTP(*d_, Tazele(), kotu)) << kotu;
  // Two windows ago: refused.
  EXPECT_FALSE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T() - 60)));
  // The previous window: accepted, and it enables the factor.
  EXPECT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T() - 30)));
  auto u = Tazele();
  EXPECT_TRUE(u.TOTPEnabled);
  // The stored step is that of the matching code, 56666666, not that of the clock, 56666667.
  EXPECT_EQ(u.TOTPLastStep, auth::TOTPAdim(T() - 30));
  // The same code again: refused (replay).
  EXPECT_FALSE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T() - 30)));
  // The next window's code, then the current one: the lower step is refused.
  EXPECT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T() + 30)));
  EXPECT_FALSE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T())));
  // A stale record in memory cannot replay either: the update is conditional.
  auth::User eski = u;  // last step still the -30 one
  // The old record carries step 56666666, so by itself it would allow this code of step 56666667;
  // the row already holds 56666668.
  EXPECT_FALSE(auth::VerifyTOTP(*d_, eski, Kod(s, T())));
  // Later, the following windows pass again.
  Saniye(T() + 60);
  EXPECT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T())));
  // Without a secret nothing is accepted; a malformed secret neither.
  d_->Exec("UPDATE users SET totp_secret = 'bozuk!' WHERE id = ?", u_.ID);
  // Five minutes on, the replay rule can no longer be the reason for the refusal.
  Saniye(T() + 300);
  EXPECT_FALSE(auth::VerifyTOTP(*d_, Tazele(), Kod(s, T())));
}

TEST_F(TOTPTest, DegisimAkisi) {
  auth::PendingTOTP(*d_, u_);
  const std::string eski = u_.TOTPSecret;
  ASSERT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(eski, T())));
  auto u = Tazele();
  EXPECT_THROW(auth::PendingTOTPChange(*d_, u), auth::Bulunamadi);

  // The new secret goes to TOTPPending, in the record and in the row; the active secret stays in
  // force until the change is confirmed.
  auth::StartTOTPChange(*d_, u);
  const std::string yeni = u.TOTPPending;
  EXPECT_EQ(yeni.size(), 32u);
  EXPECT_NE(yeni, eski);
  EXPECT_EQ(Tazele().TOTPSecret, eski);
  auto p = auth::PendingTOTPChange(*d_, u);
  EXPECT_EQ(p.secret, yeni);
  EXPECT_FALSE(p.qr.empty());

  // During the change the old app still signs in.
  Saniye(T() + 30);
  EXPECT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(eski, T())));

  auto benim = auth::NewSession(*d_, u_.ID, "tam");
  auto diger = auth::NewSession(*d_, u_.ID, "tam");
  // Each accepted code used up its step, so the clock moves on again.
  Saniye(T() + 30);
  EXPECT_FALSE(auth::ConfirmTOTPChange(*d_, Tazele(), "000000x", benim.token));
  // Only a code from the new secret confirms, as that proves the new app works. The failed tries
  // do not discard the pending secret.
  EXPECT_FALSE(auth::ConfirmTOTPChange(*d_, Tazele(), Kod(eski, T()), benim.token));
  EXPECT_TRUE(auth::ConfirmTOTPChange(*d_, Tazele(), Kod(yeni, T()), benim.token));
  u = Tazele();
  EXPECT_EQ(u.TOTPSecret, yeni);
  EXPECT_TRUE(u.TOTPPending.empty());
  EXPECT_TRUE(u.TOTPEnabled);
  // Confirming records the step as a sign-in would, which is what blocks the replay below.
  EXPECT_EQ(u.TOTPLastStep, auth::TOTPAdim(T()));
  EXPECT_NO_THROW(auth::GetSession(*d_, benim.token));
  EXPECT_THROW(auth::GetSession(*d_, diger.token), auth::Bulunamadi);
  // The code just used cannot be replayed at the sign-in.
  EXPECT_FALSE(auth::VerifyTOTP(*d_, u, Kod(yeni, T())));
  Saniye(T() + 60);
  EXPECT_FALSE(auth::VerifyTOTP(*d_, Tazele(), Kod(eski, T())));
  EXPECT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(yeni, T())));
}

TEST_F(TOTPTest, IkinciBaslangicIlkiniGecersizKilar) {
  auth::PendingTOTP(*d_, u_);
  auto u1 = Tazele();
  auth::StartTOTPChange(*d_, u1);
  auto u2 = Tazele();
  auth::StartTOTPChange(*d_, u2);
  EXPECT_NE(u1.TOTPPending, u2.TOTPPending);
  // The code is right for u1's own pending secret, but the row now holds the one from u2.
  EXPECT_FALSE(auth::ConfirmTOTPChange(*d_, u1, Kod(u1.TOTPPending, T()), ""));
  // Cancelled: the newer one fails too.
  auth::CancelTOTPChange(*d_, u_.ID);
  EXPECT_TRUE(Tazele().TOTPPending.empty());
  EXPECT_FALSE(auth::ConfirmTOTPChange(*d_, u2, Kod(u2.TOTPPending, T()), ""));
  auto u3 = Tazele();
  EXPECT_FALSE(auth::ConfirmTOTPChange(*d_, u3, "123456", ""));
}

TEST_F(TOTPTest, Sifirla) {
  auth::CreateUser(*d_, "veli", "parola-parola");
  auth::PendingTOTP(*d_, u_);
  ASSERT_TRUE(auth::VerifyTOTP(*d_, Tazele(), Kod(u_.TOTPSecret, T())));
  auto u = Tazele();
  auth::StartTOTPChange(*d_, u);
  auto a = auth::NewSession(*d_, u_.ID, "tam");
  auto b = auth::NewSession(*d_, auth::UserByName(*d_, "veli").ID, "tam");
  // An unknown name throws before any session is removed, so both are still counted.
  EXPECT_THROW(auth::ResetTOTP(*d_, "yok"), auth::Bulunamadi);
  EXPECT_EQ(Say("SELECT COUNT(*) FROM sessions"), 2);
  auth::ResetTOTP(*d_, "admin");
  u = Tazele();
  EXPECT_TRUE(u.TOTPSecret.empty());
  EXPECT_FALSE(u.TOTPEnabled);
  // A leftover step would refuse the new secret's codes until a later window.
  EXPECT_EQ(u.TOTPLastStep, 0);
  EXPECT_FALSE(u.TOTPPending.empty());  // a pending change is left alone
  EXPECT_THROW(auth::GetSession(*d_, a.token), auth::Bulunamadi);
  EXPECT_NO_THROW(auth::GetSession(*d_, b.token));
  // Enrolment starts over with a new secret.
  auto k = auth::PendingTOTP(*d_, u);
  EXPECT_EQ(k.secret.size(), 32u);
}
