#pragma once
// How a step of a handler went, in one shape for the whole panel: an agent
// call is done, refused (the agent's own words) or unanswered (the cause); a
// database write is done, refused by a uniqueness rule, or failed. Handlers
// read these instead of guessing from an empty text, an optional or an
// error text that happens to contain "UNIQUE".
#include <functional>
#include <optional>
#include <string>

#include "ajanproto/istemci.h"

namespace db {
class DB;
}

namespace web {

struct AjanSonucu {
  enum class Durum { Tamam, Ret, Ulasilamadi };
  Durum durum = Durum::Tamam;
  std::string neden;                       // empty when done
  std::optional<ajanproto::Response> yanit;  // set when the agent answered

  bool Tamam() const { return durum == Durum::Tamam; }
  bool Ret() const { return durum == Durum::Ret; }
  bool Ulasilamadi() const { return durum == Durum::Ulasilamadi; }
  // A page's status for a failure: the agent's refusal is the request's
  // fault (400), silence is the gateway's (502).
  int HTTPKodu() const { return Ret() ? 400 : 502; }

  static AjanSonucu Oku(ajanproto::CallSonucu c);
};

// One call of the agent.
AjanSonucu AjanCagir(const ajanproto::Client& c, const ajanproto::Request& q);

struct YazimSonucu {
  enum class Durum { Tamam, Cakisma, Hata };
  Durum durum = Durum::Tamam;
  std::string neden;  // the database's text; empty when done

  bool Tamam() const { return durum == Durum::Tamam; }
  bool Cakisma() const { return durum == Durum::Cakisma; }
};

// Runs the writes of fn in one transaction: all of them or none.
YazimSonucu Yazim(db::DB& d, const std::function<void(db::DB&)>& fn);

}  // namespace web
