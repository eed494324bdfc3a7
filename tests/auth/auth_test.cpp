/*
 * Checks the auth functions for tokens, usernames, passwords and sessions. Tests declared with
 * TEST run in the program's own environment, or in one they swap in for a block, while TEST_F ones
 * get a new database, a settable clock and cheap bcrypt from AuthTest. Database tests create a
 * user first, since sessions and changes are addressed by the user's ID. They then move the clock
 * or alter the row and read the result back through the same API or with plain SQL.
 */
#include "auth/auth.h"

#include "ortak.h"

TEST(Token, HashVeRastgele) {
  EXPECT_EQ(auth::hashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(auth::hashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string t = auth::randomToken();
  EXPECT_EQ(t.size(), 43u);
  EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(t, auth::randomToken());
  {
    // The replaced random source is held by d, which lives only to the end of this block.
    auth::Ortam o;
    o.rastgele = [](unsigned char* p, size_t n) { std::fill(p, p + n, 0xff); };
    auth::OrtamDegistir d(o);
    // The 43 characters carry 32 bytes without padding. With every bit set, 42 characters take 252
    // bits as '_' (63); the last 4 bits, 1111, are filled up with two zeros to 111100, which is
    // 60, or '8'.
    EXPECT_EQ(auth::randomToken(), std::string(42, '_') + "8");
  }
}

// Accepted names have 3 to 32 characters and start with a lowercase ASCII letter. The two long
// cases have 32 and 33 characters. The trailing newline case matters because in some regex
// dialects $ also matches before a final newline.
TEST(KullaniciAdi, Kalip) {
  struct {
    const char* ad;
    bool iyi;
  } vakalar[] = {
      {"ali", true}, {"a1_-", true}, {"ab", false}, {"Ali", false}, {"1ab", false}, {"_ab", false},
      {"abc def", false}, {"çağrı", false}, {"a23456789012345678901234567890ab", true},
      {"a23456789012345678901234567890abc", false}, {"", false}, {"abc\n", false},
  };
  for (auto& v : vakalar) EXPECT_EQ(auth::GecerliKullaniciAdi(v.ad), v.iyi) << v.ad;
}

// Stays outside the AuthTest fixture, which sets the cost to 4 and would turn the prefix into
// $2a$04$.
TEST(Bcrypt, GercekMaliyet) {
  // The program's own cost: 12, version 2a, 60 characters.
  std::string h = auth::HashPassword("dogru-parola-12");
  EXPECT_EQ(h.substr(0, 7), "$2a$12$");
  EXPECT_EQ(h.size(), 60u);
  EXPECT_TRUE(auth::ComparePassword(h, "dogru-parola-12"));
  EXPECT_FALSE(auth::ComparePassword(h, "yanlis-parola-12"));
}

TEST_F(AuthTest, ParolaUzunlugu) {
  // bcrypt uses at most 72 bytes of a password. If 73 were not refused, passwords that differ only
  // after byte 72 would share a hash.
  std::string p72(72, 'x'), p73(73, 'x');
  std::string h = auth::HashPassword(p72);
  EXPECT_EQ(h.substr(0, 7), "$2a$04$");
  EXPECT_TRUE(auth::ComparePassword(h, p72));
  EXPECT_THROW(auth::HashPassword(p73), metin::Hata);
  // A comparison accepts any length.
  EXPECT_FALSE(auth::ComparePassword(h, std::string(500, 'y')));
  // A NUL byte would cut the password short inside crypt(): refused.
  EXPECT_THROW(auth::HashPassword(std::string("abc\0def", 7)), metin::Hata);
  // With a cut at the NUL byte both sides would read "abc" and match.
  EXPECT_FALSE(auth::ComparePassword(auth::HashPassword("abc"), std::string("abc\0def", 7)));
  // A stored value that is no bcrypt hash counts as a mismatch and does not throw.
  EXPECT_FALSE(auth::ComparePassword("bozuk", "abc"));
}

TEST_F(AuthTest, KullaniciOlusturVeBul) {
  auth::CreateUser(*d_, "ali", "parola-parola");
  auto u = auth::UserByName(*d_, "ali");
  EXPECT_EQ(u.AccountID, 1);
  EXPECT_EQ(u.Username, "ali");
  EXPECT_EQ(u.Role, "admin");
  EXPECT_TRUE(u.TOTPSecret.empty());
  EXPECT_FALSE(u.TOTPEnabled);
  EXPECT_EQ(u.TOTPLastStep, 0);
  EXPECT_NE(u.PasswordHash, "parola-parola");
  EXPECT_EQ(auth::UserByID(*d_, u.ID).Username, "ali");
  EXPECT_THROW(auth::UserByName(*d_, "veli"), auth::Bulunamadi);
  // Written as try and catch because the text is checked too; FAIL() leaves the test if nothing is
  // thrown.
  try {
    auth::UserByID(*d_, 999);
    FAIL();
  } catch (const auth::Bulunamadi& b) {
    EXPECT_STREQ(b.what(), "bulunamadı");
  }
  try {
    auth::CreateUser(*d_, "ali", "baska-parola-1");
    FAIL();
  } catch (const db::Hata& h) {
    // A taken username surfaces as the database's uniqueness error; CreateUser does not translate
    // it, unlike ChangeUsername.
    EXPECT_TRUE(h.Benzersizlik());
  }
  EXPECT_THROW(auth::CreateUser(*d_, "uzun", std::string(73, 'a')), metin::Hata);
  // Neither the duplicate nor the overlong password left a row behind.
  EXPECT_EQ(Say("SELECT COUNT(*) FROM users"), 1);
}

// A wrong password, an unknown name, an unreadable hash and a closed database all give the same
// empty result, so the caller cannot tell them apart.
TEST_F(AuthTest, CheckPassword) {
  auth::CreateUser(*d_, "ali", "parola-parola");
  auto u = auth::CheckPassword(*d_, "ali", "parola-parola");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Username, "ali");
  EXPECT_FALSE(auth::CheckPassword(*d_, "ali", "yanlis"));
  EXPECT_FALSE(auth::CheckPassword(*d_, "yok", "parola-parola"));
  d_->Exec("UPDATE users SET password_hash = 'bozuk' WHERE username = 'ali'");
  EXPECT_FALSE(auth::CheckPassword(*d_, "ali", "parola-parola"));
  d_->Close();
  EXPECT_FALSE(auth::CheckPassword(*d_, "ali", "parola-parola"));
}

TEST_F(AuthTest, OturumSuresiSiniri) {
  auth::CreateUser(*d_, "ali", "parola-parola");
  const int64_t uid = auth::UserByName(*d_, "ali").ID;
  // Only the exact stage "tam" gets 43200 seconds (12 hours). Any other text here, including "TAM"
  // and the empty string, falls back to 300 seconds.
  struct {
    std::string asama;
    int64_t omur;
  } vakalar[] = {{"parola", 300}, {"tam", 43200}, {"TAM", 300}, {"", 300}};
  for (auto& v : vakalar) {
    Saniye(1700000000, 700);
    auto o = auth::NewSession(*d_, uid, v.asama);
    // The returned expiry keeps the 700 ms, unlike the stored one.
    EXPECT_EQ(o.bitis, simdi_ + std::chrono::seconds(v.omur)) << v.asama;
    auto r = d_->QueryRow("SELECT expires_at, stage, csrf, token_hash FROM sessions WHERE token_hash = ?",
                          auth::hashToken(o.token));
    ASSERT_TRUE(r) << v.asama;
    EXPECT_EQ(r->Int(0), 1700000000 + v.omur);  // the fraction is dropped
    EXPECT_NE(r->Metin(3), o.token);
    EXPECT_EQ(r->Metin(3).size(), 64u);
    // The last valid millisecond: for "parola" this is 1700000299.999, and at 1700000300 the
    // lookup fails.
    Saniye(1700000000 + v.omur - 1, 999);
    auto s = auth::GetSession(*d_, o.token);
    EXPECT_EQ(s.UserID, uid);
    EXPECT_EQ(s.Stage, v.asama);
    EXPECT_EQ(s.CSRF, r->Metin(2));
    EXPECT_EQ(s.CSRF.size(), 43u);
    EXPECT_NE(s.CSRF, o.token);
    Saniye(1700000000 + v.omur);
    EXPECT_THROW(auth::GetSession(*d_, o.token), auth::Bulunamadi) << v.asama;
  }
  // The purge removes rows from their expiry second on.
  Saniye(1700000000 + 300);
  // The three short sessions expire at exactly this second, so the purge comparison includes
  // equality. The tam row survives although its lookup failed in the loop, so a failed lookup does
  // not delete the row.
  auth::PurgeExpiredSessions(*d_);
  EXPECT_EQ(Say("SELECT COUNT(*) FROM sessions"), 1);  // only the tam session is left
  EXPECT_THROW(auth::GetSession(*d_, ""), auth::Bulunamadi);
  EXPECT_THROW(auth::GetSession(*d_, "hic-verilmedi"), auth::Bulunamadi);
}

TEST_F(AuthTest, OturumSil) {
  auth::CreateUser(*d_, "ali", "parola-parola");
  const int64_t uid = auth::UserByName(*d_, "ali").ID;
  auto a = auth::NewSession(*d_, uid, "parola");
  auto b = auth::NewSession(*d_, uid, "tam");
  auth::DeleteSession(*d_, a.token);
  EXPECT_THROW(auth::GetSession(*d_, a.token), auth::Bulunamadi);
  EXPECT_NO_THROW(auth::GetSession(*d_, b.token));
  auth::DeleteSession(*d_, "yok");
  // With the database closed, both calls below must still return without throwing.
  d_->Close();
  auth::DeleteSession(*d_, b.token);  // never reports
  auth::PurgeExpiredSessions(*d_);
}

TEST_F(AuthTest, ParolaDegistirOturumlar) {
  auth::CreateUser(*d_, "ali", "parola-parola");
  auth::CreateUser(*d_, "veli", "parola-parola");
  const int64_t ali = auth::UserByName(*d_, "ali").ID, veli = auth::UserByName(*d_, "veli").ID;
  auto benim = auth::NewSession(*d_, ali, "tam");
  auto diger = auth::NewSession(*d_, ali, "tam");
  auto baskasi = auth::NewSession(*d_, veli, "tam");
  // The token passed in names the one session of this user that survives.
  auth::ChangePassword(*d_, ali, "yeni-parola-123", benim.token);
  EXPECT_NO_THROW(auth::GetSession(*d_, benim.token));
  EXPECT_THROW(auth::GetSession(*d_, diger.token), auth::Bulunamadi);
  EXPECT_NO_THROW(auth::GetSession(*d_, baskasi.token));
  EXPECT_TRUE(auth::CheckPassword(*d_, "ali", "yeni-parola-123"));
  // Too long: refused, the stored hash unchanged.
  std::string once = auth::UserByID(*d_, ali).PasswordHash;
  EXPECT_THROW(auth::ChangePassword(*d_, ali, std::string(73, 'z'), ""), metin::Hata);
  EXPECT_EQ(auth::UserByID(*d_, ali).PasswordHash, once);
  // The refusal comes before any session is touched; otherwise the empty token would have ended
  // this one.
  EXPECT_NO_THROW(auth::GetSession(*d_, benim.token));
  // The console passes no token: every session of the user ends.
  auth::ChangePassword(*d_, ali, std::string(72, 'z'), "");
  EXPECT_THROW(auth::GetSession(*d_, benim.token), auth::Bulunamadi);
  EXPECT_NO_THROW(auth::GetSession(*d_, baskasi.token));
}

TEST_F(AuthTest, KullaniciAdiDegistir) {
  auth::CreateUser(*d_, "ali", "parola-parola");
  auth::CreateUser(*d_, "veli", "parola-parola");
  const int64_t ali = auth::UserByName(*d_, "ali").ID;
  auto o = auth::NewSession(*d_, ali, "tam");
  // Keeping one's own name must not be taken for a clash with another user.
  EXPECT_NO_THROW(auth::ChangeUsername(*d_, ali, "ali"));
  try {
    // The pattern check and the uniqueness check throw different types, so a caller can tell a
    // malformed name from a taken one.
    auth::ChangeUsername(*d_, ali, "Ali");
    FAIL();
  } catch (const metin::Hata& h) {
    EXPECT_STREQ(h.what(), "geçersiz kullanıcı adı");
  }
  try {
    auth::ChangeUsername(*d_, ali, "veli");
    FAIL();
  } catch (const auth::KullaniciAdiKullaniliyor& h) {
    EXPECT_STREQ(h.what(), "bu kullanıcı adı kullanılıyor");
  }
  auth::ChangeUsername(*d_, ali, "ali-yeni");
  EXPECT_EQ(auth::UserByID(*d_, ali).Username, "ali-yeni");
  EXPECT_NO_THROW(auth::GetSession(*d_, o.token));  // sessions untouched
}
