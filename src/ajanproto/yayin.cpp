/*
 * Converts a release record to and from JSON; both directions use the same six keys, and only
 * notlar is written with true as the last argument of Koy.
 */
#include "ajanproto/yayin.h"

namespace ajanproto {

using metin::Koy;

void to_json(json& j, const Yayin& v) {
  j = json::object();
  Koy(j, "surum", v.Surum, false);
  Koy(j, "dosya", v.Dosya, false);
  Koy(j, "sha256", v.SHA256, false);
  Koy(j, "boyut", v.Boyut, false);
  Koy(j, "tarih", v.Tarih, false);
  Koy(j, "notlar", v.Notlar, true);
}
void from_json(const json& j, Yayin& v) {
  NesneOlmali(j);
  JAl(j, "surum", v.Surum);
  JAl(j, "dosya", v.Dosya);
  JAl(j, "sha256", v.SHA256);
  JAl(j, "boyut", v.Boyut);
  JAl(j, "tarih", v.Tarih);
  JAl(j, "notlar", v.Notlar);
}

}  // namespace ajanproto
