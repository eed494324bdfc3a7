// Sign-in in two steps, sign-out, the authorisation probe for nginx, and the
// failed-attempt limiter shared with the account page.
#include <algorithm>

#include "auth/totp.h"
#include "db/db.h"
#include "metin/gunluk.h"
#include "web/server.h"

namespace web {

namespace {
const char* kCokDeneme = "Çok fazla hatalı deneme. 15 dakika sonra tekrar deneyin.";
const char* kKodHatali = "Kod hatalı veya süresi geçmiş. Uygulamadaki güncel kodu girin.";
const char* kMesgul = "Sunucu şu an çok sayıda girişi denetliyor. Birkaç saniye sonra tekrar deneyin.";

// An address is pruned only when it comes back: attempts from ever new
// addresses (an IPv6 network has countless) would otherwise stay forever.
// Whenever the map reaches a power of two from 1,024 on, every address
// whose attempts have all left the window goes; the cost per attempt stays
// constant.
void Supur(std::map<std::string, std::vector<int64_t>>& m, int64_t simdi) {
  // A power of two has a single bit set, so n & (n - 1) is 0 for it: 1024 & 1023 gives 0 and the
  // sweep runs, while 1025 & 1024 gives 1024 and the call ends here.
  size_t n = m.size();
  if (n < 1024 || (n & (n - 1)) != 0) return;
  for (auto it = m.begin(); it != m.end();) {
    bool canli = std::any_of(it->second.begin(), it->second.end(), [&](int64_t t) { return simdi - t < kLimiterPencere; });
    // erase returns the next iterator; advancing the erased one instead would be undefined.
    if (!canli) it = m.erase(it);
    else ++it;
  }
}
}  // namespace

// Takes no lock itself: the caller holds mu_. It keeps the attempts still inside the window,
// writes them back and returns a copy, so the callers can count it. An address with nothing left
// loses its map entry.
std::vector<int64_t> limiter::prune(const std::string& adres, int64_t simdi) {
  auto it = m_.find(adres);
  if (it == m_.end()) return {};
  std::vector<int64_t> kalan;
  for (int64_t t : it->second)
    if (simdi - t < kLimiterPencere) kalan.push_back(t);
  if (kalan.empty()) m_.erase(it);
  else it->second = kalan;
  return kalan;
}

// Only asks and records nothing. A check that must also count its attempt goes through reserve,
// where both happen under one lock.
bool limiter::blocked(const std::string& adres) {
  std::lock_guard l(mu_);
  return prune(adres, auth::SimdiUnix()).size() >= kLimiterSiniri;
}

void limiter::fail(const std::string& adres) {
  std::lock_guard l(mu_);
  int64_t simdi = auth::SimdiUnix();
  prune(adres, simdi);
  m_[adres].push_back(simdi);
  Supur(m_, simdi);
}

void limiter::reset(const std::string& adres) {
  std::lock_guard l(mu_);
  m_.erase(adres);
}

// Counts the attempt before its outcome is known. Check and insertion share one lock; apart, many
// parallel requests could all see a count below the limit before any of them was recorded.
bool limiter::reserve(const std::string& adres) {
  std::lock_guard l(mu_);
  int64_t simdi = auth::SimdiUnix();
  if (prune(adres, simdi).size() >= kLimiterSiniri) return false;
  m_[adres].push_back(simdi);
  Supur(m_, simdi);
  return true;
}

// Gives back one reserved attempt. Entries carry no owner, so the newest one goes; an address with
// no entry, for example after a reset in between, is left as it is.
void limiter::release(const std::string& adres) {
  std::lock_guard l(mu_);
  auto it = m_.find(adres);
  if (it == m_.end() || it->second.empty()) return;
  it->second.pop_back();
  if (it->second.empty()) m_.erase(it);
}

// Takes a place to work in, waiting if none is free. When the queue is full too, it returns an
// empty Yer at once. With calisan_ 2 and bekleyen_ 1, the third caller waits and the fourth is
// turned away.
parolaHavuzu::Yer parolaHavuzu::Gir() {
  std::unique_lock l(mu_);
  if (calisiyor_ >= calisan_) {
    if (bekliyor_ >= bekleyen_) return Yer();
    ++bekliyor_;
    // The wait releases mu_ so that Cik can get in. The condition is tested again on waking,
    // because a new caller may have taken the freed place first.
    cv_.wait(l, [this] { return calisiyor_ < calisan_; });
    --bekliyor_;
  }
  ++calisiyor_;
  return Yer(this);
}

void parolaHavuzu::Cik() {
  {
    // The count changes under the lock, the wake-up comes after it, so the woken thread need not
    // block on mu_ straight away. One place came free, so one waiter is enough.
    std::lock_guard l(mu_);
    --calisiyor_;
  }
  cv_.notify_one();
}

// The attempt is reserved first and handed back only on success. After a wrong answer the
// reservation simply stays and is the recorded failure, so calling fail as well would count it
// twice.
denemeSonucu Server::kodDene(const std::string& ip, const std::function<bool()>& denetle) {
  if (!lim.reserve(ip)) return denemeSonucu::CokDeneme;
  if (!denetle()) {
    logLoginFailure(ip);
    return denemeSonucu::Yanlis;
  }
  lim.release(ip);
  return denemeSonucu::Dogru;
}

// kodDene runs outside the pool: an address over its limit is refused before it can occupy a place
// or a spot in the queue.
denemeSonucu Server::parolaDene(const std::string& ip, std::string_view ad, std::string_view parola,
                                std::optional<auth::User>* kullanici) {
  bool mesgul = false;
  auto sonuc = kodDene(ip, [&] {
    // Held until the lambda returns, so the place covers the whole of CheckPassword.
    auto yer = parolaKontrol.Gir();
    if (!yer) {
      mesgul = true;
      return true;  // not checked: the attempt goes back
    }
    auto u = auth::CheckPassword(DB, ad, parola);
    if (kullanici) *kullanici = u;
    return u.has_value();
  });
  // A full pool made the lambda return true, which kodDene reports as Dogru; the flag must
  // override that, or an unchecked password would count as right.
  return mesgul ? denemeSonucu::Mesgul : sonuc;
}

std::string secondStepPath(const auth::User& u) { return u.TOTPEnabled ? "/2fa" : "/2fa-kurulum"; }

void logLoginFailure(const std::string& adres) { metin::Gunluk("giriş hatası: ip=" + adres); }

// Only a session that passed both steps skips the form. One still at the password stage, an
// unknown one (GetSession throws) or a doubled cookie (Cerez gives nothing) gets the sign-in page.
void Server::loginPage(Yanit& w, Istek& r) {
  // Another site's cookie of the panel's name would hide every session the
  // panel sets from now on.
  if (r.CerezSayisi("panel_oturum") > 1) w.Koy("Clear-Site-Data", "\"cookies\"");
  if (auto c = r.Cerez("panel_oturum")) {
    try {
      if (auth::GetSession(DB, *c).Stage == auth::StageTam) {
        w.Yonlendir("/");
        return;
      }
    } catch (const std::exception&) {
    }
  }
  pageData p;
  p.Title = "Giriş";
  render(w, "giris", std::move(p));
}

void Server::loginSubmit(Yanit& w, Istek& r) {
  std::string ip = r.IstemciIP();
  pageData p;
  p.Title = "Giriş";
  // Read from the body alone. FormDegeri would fall back to the query string and so accept
  // credentials placed in the URL.
  std::string ad = r.FormAl().govde.count("kullanici") ? r.FormAl().govde.at("kullanici").front() : "";
  std::string parola = r.FormAl().govde.count("parola") ? r.FormAl().govde.at("parola").front() : "";
  std::optional<auth::User> u;
  switch (parolaDene(ip, ad, parola, &u)) {
    case denemeSonucu::Dogru: {
      auth::YeniOturum o;
      try {
        // u is set here: Dogru comes back only when CheckPassword gave a user, as the busy case
        // has its own result. The session starts at the password stage, which neither loginPage
        // nor pmaAuth accepts as signed in.
        o = auth::NewSession(DB, u->ID, auth::StageParola);
      } catch (const std::exception&) {
        w.Metin(500, "Oturum açılamadı");
        return;
      }
      setCookie(w, o.token, o.bitis);
      w.Yonlendir(secondStepPath(*u));
      return;
    }
    case denemeSonucu::CokDeneme:
      w.Durum(429);
      p.Error = kCokDeneme;
      break;
    case denemeSonucu::Mesgul:
      w.Durum(503);
      w.Koy("Retry-After", "5");
      p.Error = kMesgul;
      break;
    case denemeSonucu::Yanlis:
      // The audit entry carries user 0 and the name as typed, since no account was established.
      DB.Audit(0, "giris_hatali", ad, ip);
      w.Durum(401);
      p.Error = "Kullanıcı adı veya parola hatalı.";
      break;
  }
  render(w, "giris", std::move(p));
}

void Server::totpPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  if (!u.TOTPEnabled) {
    w.Yonlendir("/2fa-kurulum");
    return;
  }
  pageData p;
  p.Title = "Doğrulama kodu";
  p.CSRF = s.CSRF;
  render(w, "2fa", std::move(p));
}

void Server::totpSetupPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) { renderSetup(w, s, u, ""); }

// Serves both kinds of user: with the second factor enabled it shows the plain code form,
// otherwise the setup page with the pending secret. totpSubmit sets its status before calling; a
// failure to get the secret replaces that with 500.
void Server::renderSetup(Yanit& w, auth::Session& s, auth::User& u, const std::string& hata) {
  pageData p;
  p.CSRF = s.CSRF;
  p.Error = hata;
  if (u.TOTPEnabled) {
    p.Title = "Doğrulama kodu";
    render(w, "2fa", std::move(p));
    return;
  }
  auth::TOTPKurulum k;
  try {
    k = auth::PendingTOTP(DB, u);
  } catch (const std::exception&) {
    w.Metin(500, "2FA anahtarı üretilemedi");
    return;
  }
  p.Title = "İki adımlı doğrulama kurulumu";
  p.Data.set("QR", "data:image/png;base64," + k.qr);
  p.Data.set("Secret", k.secret);
  render(w, "2fa-kurulum", std::move(p));
}

void Server::totpSubmit(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  std::string ip = r.IstemciIP();
  // Noted before the check, so that the first accepted code can be audited as the activation.
  bool onceden = u.TOTPEnabled;
  std::string kod = r.FormDegeri("kod");
  switch (kodDene(ip, [&] { return auth::VerifyTOTP(DB, u, kod); })) {
    case denemeSonucu::Dogru:
      break;
    case denemeSonucu::CokDeneme:
    // kodDene itself does not return Mesgul; the case stands here so that the switch covers the
    // value.
    case denemeSonucu::Mesgul:
      w.Durum(429);
      renderSetup(w, s, u, kCokDeneme);
      return;
    case denemeSonucu::Yanlis:
      DB.Audit(u.ID, "2fa_hatali", "", ip);
      w.Durum(401);
      renderSetup(w, s, u, kKodHatali);
      return;
  }
  if (!onceden) DB.Audit(u.ID, "2fa_etkinlestirildi", "", ip);
  // The password-stage session is removed and a new token issued, rather than raising the old one:
  // a token known before the second step never becomes a full session.
  if (auto c = r.Cerez("panel_oturum")) auth::DeleteSession(DB, *c);
  auth::YeniOturum o;
  try {
    o = auth::NewSession(DB, u.ID, auth::StageTam);
  } catch (const std::exception&) {
    w.Metin(500, "Oturum açılamadı");
    return;
  }
  // Earlier failures are forgotten only after both steps. Doing this after the password alone
  // would let someone who knows it clear the count between guesses at the code.
  lim.reset(ip);
  DB.Audit(u.ID, "giris", "", ip);
  setCookie(w, o.token, o.bitis);
  w.Yonlendir("/");
}

// A live session is ended only with its form token; without one the post is
// refused like any other form and nothing changes, so a cross-site post can
// neither sign the user out nor pretend to have done so.
void Server::logout(Yanit& w, Istek& r) {
  if (auto c = r.Cerez("panel_oturum")) {
    std::optional<auth::Session> s;
    try {
      s = auth::GetSession(DB, *c);
    } catch (const std::exception&) {
    }
    // With no live session there is nothing to protect, so the form token is not asked for; the
    // cookie is still cleared and the visitor sent to the sign-in page.
    if (s) {
      if (!SabitZamanEsit(r.FormDegeri("csrf"), s->CSRF)) {
        w.Metin(403, "Geçersiz form, sayfayı yenileyip tekrar deneyin.");
        return;
      }
      auth::DeleteSession(DB, *c);
      DB.Audit(s->UserID, "cikis", "", r.IstemciIP());
    }
  }
  clearCookie(w);
  w.Yonlendir("/giris");
}

// The answer is the status alone: nginx lets the request through on 204 and refuses it on 401. A
// session at the password stage is refused like a missing one.
void Server::pmaAuth(Yanit& w, Istek& r) {
  if (auto c = r.Cerez("panel_oturum")) {
    try {
      if (auth::GetSession(DB, *c).Stage == auth::StageTam) {
        w.Durum(204);
        return;
      }
    } catch (const std::exception&) {
    }
  }
  w.Durum(401);
}

}  // namespace web
