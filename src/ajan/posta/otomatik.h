#pragma once
// Auto-replies: one Sieve script per mailbox whose auto-reply is on, compiled
// and made the mailbox's active script; removed again when it is off.
#include <optional>
#include <string>

#include "ajanproto/posta.h"

namespace ajan {
class Ajan;
}

namespace ajan::posta {

// The text in Sieve quotes: backslashes doubled, double quotes escaped.
std::string sieveString(const std::string& s);
// The whole script for the mailbox address.
std::string vacationScript(const std::string& adres, const ajanproto::OtomatikYanit& y);
// Writes, compiles and activates the script, or removes it when `y` is absent.
// Throws the failure (the caller prefixes the address).
void writeVacation(const Ajan& a, const std::string& ad, const std::string& domain,
                   const std::optional<ajanproto::OtomatikYanit>& y);

}  // namespace ajan::posta
