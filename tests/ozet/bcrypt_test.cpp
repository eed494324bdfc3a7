/*
 * Checks that a password hash has the expected layout, that hashing again with the same password
 * reproduces it, and which passwords are refused.
 */
#include "ozet/bcrypt.h"

#include <gtest/gtest.h>

#include "metin/hata.h"

namespace {

TEST(Bcrypt, BicimVeDogrulama) {
  std::string h = ozet::Bcrypt("gizli-parola", 4);
  ASSERT_EQ(h.size(), 60u);
  EXPECT_EQ(h.substr(0, 7), "$2a$04$");
  // The old hash carries its own cost and salt, so the right password gives the same text again; a
  // malformed hash gives an empty string.
  EXPECT_EQ(ozet::BcryptYeniden(h, "gizli-parola"), h);
  EXPECT_NE(ozet::BcryptYeniden(h, "gizli-parolA"), h);
  EXPECT_EQ(ozet::BcryptYeniden("bozuk", "gizli-parola"), "");
  EXPECT_EQ(ozet::BcryptYeniden(h, std::string("gizli-parola\0x", 14)), "");
}

TEST(Bcrypt, YetmisIkiBaytSiniri) {
  EXPECT_NO_THROW(ozet::Bcrypt(std::string(72, 'a'), 4));
  try {
    ozet::Bcrypt(std::string(73, 'a'), 4);
    FAIL();
  } catch (const metin::Hata& e) {
    EXPECT_STREQ(e.what(), "bcrypt: password length exceeds 72 bytes");
  }
  EXPECT_THROW(ozet::Bcrypt(std::string("ab\0cd", 5), 4), metin::Hata);
}

TEST(Bcrypt, MaliyetMetindeYazar) {
  EXPECT_EQ(ozet::Bcrypt("x", 10).substr(0, 7), "$2a$10$");
}

}  // namespace
