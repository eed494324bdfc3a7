/*
 * Turns an agent reply or the exceptions of a transaction into a result value holding a state and
 * its cause.
 */
#include "web/sonuc.h"

#include "db/db.h"

namespace web {

AjanSonucu AjanSonucu::Oku(ajanproto::CallSonucu c) {
  AjanSonucu o;
  o.yanit = std::move(c.yanit);
  if (!c.hata) return o;
  // A response beside the error means refusal, giving HTTP 400; without one it is 502.
  o.durum = o.yanit ? Durum::Ret : Durum::Ulasilamadi;
  o.neden = std::move(*c.hata);
  // An error without any text still has to say something on the page.
  if (o.neden.empty()) o.neden = o.Ret() ? "ajan reddetti" : "ajana ulaşılamadı";
  return o;
}

AjanSonucu AjanCagir(const ajanproto::Client& c, const ajanproto::Request& q) { return AjanSonucu::Oku(c.Call(q)); }

YazimSonucu Yazim(db::DB& d, const std::function<void(db::DB&)>& fn) {
  YazimSonucu o;
  try {
    d.Tx(fn);
  } catch (const db::Hata& e) {
    o.durum = e.Benzersizlik() ? YazimSonucu::Durum::Cakisma : YazimSonucu::Durum::Hata;
    o.neden = e.what();
  } catch (const std::exception& e) {
    // Other standard exceptions leaving Tx also count as a failed write, never as a conflict.
    o.durum = YazimSonucu::Durum::Hata;
    o.neden = e.what();
  }
  return o;
}

}  // namespace web
