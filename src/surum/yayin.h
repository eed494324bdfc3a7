#pragma once
// The check that turns signed manifest bytes into a trusted release record,
// and the comparison of versions. The record itself is a protocol record
// (it travels inside the update state), so it lives in ajanproto.
#include <string_view>

#include "ajanproto/yayin.h"

namespace surum {

using Yayin = ajanproto::Yayin;

// The release-signing public key built into the program (44 characters of
// standard base64 for the 32 bytes of an Ed25519 key).
const char* YayinAnahtari();
// The release server's built-in base address (https, no trailing slash).
const char* YayinAdresi();

// Verifies the detached signature of the manifest bytes with the public key
// (base64 text) and only then decodes and checks the record. Throws
// metin::Hata with the user's message on the first failure.
Yayin coz(std::string_view manifest, std::string_view imza, std::string_view anahtar);

// Whether version a is newer than version b; false when either is not three
// numbers of one to four digits.
bool Yeni(std::string_view a, std::string_view b);

}  // namespace surum
