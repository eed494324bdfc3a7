#pragma once
// The command table: every name the agent knows, whether it runs under the
// operation lock, and its handler (empty while that handler is not built:
// such a command answers exactly like an unknown one).
#include <string_view>
#include <vector>

#include "ajan/ajan.h"

namespace ajan {

struct KomutSatiri {
  std::string_view ad;
  bool kilitli;
  Isleyici isleyici;
};

const std::vector<KomutSatiri>& KomutTablosu();
const KomutSatiri* KomutBul(std::string_view ad);

}  // namespace ajan
