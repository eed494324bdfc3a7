// The account page: password, user name, and moving the second factor to a
// new authenticator app.
#include "auth/totp.h"
#include "db/db.h"
#include "metin/metin.h"
#include "web/server.h"

namespace web {

namespace {
// Empty when the cookie is missing or sent twice, since Cerez gives nothing in either case. The
// callers pass it on as the token of the session making the change.
std::string Oturum(Istek& r) { return r.Cerez("panel_oturum").value_or(""); }

// The account page's answer to a password check that did not pass, or
// nullptr when it passed. A stolen session may not guess the password any
// faster than the sign-in page lets anyone.
const char* ParolaHatasi(denemeSonucu d, Yanit& w, const char* yanlis) {
  switch (d) {
    case denemeSonucu::Dogru:
      return nullptr;
    case denemeSonucu::CokDeneme:
      w.Durum(429);
      return "Çok fazla hatalı deneme. 15 dakika sonra tekrar deneyin.";
    case denemeSonucu::Mesgul:
      w.Durum(503);
      return "Sunucu şu an çok sayıda parolayı denetliyor. Birkaç saniye sonra tekrar deneyin.";
    case denemeSonucu::Yanlis:
      break;
  }
  w.Durum(400);
  return yanlis;
}
}  // namespace

void Server::accountPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  render(w, "hesap", sayfa("Hesabım", "hesap", s, u));
}

// The current password is checked before anything is said about the new one. Each later branch
// therefore runs only for someone who knows it, and a mistake in the new password costs no
// attempt, because kodDene has already given it back.
void Server::changePassword(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auto p = sayfa("Hesabım", "hesap", s, u);
  std::string ip = r.IstemciIP();
  std::string yeni = r.FormDegeri("yeni");
  auto d = parolaDene(ip, u.Username, r.FormDegeri("mevcut"));
  if (const char* hata = ParolaHatasi(d, w, "Mevcut parola yanlış.")) {
    // Only a real mismatch is audited. Over the limit or with a full pool the password was not
    // compared at all.
    if (d == denemeSonucu::Yanlis) DB.Audit(u.ID, "giris_hatali", "parola değiştirme: mevcut parola yanlış", ip);
    p.Error = hata;
  } else if (yeni.size() < 12) {
    w.Durum(400);
    p.Error = "Yeni parola en az 12 karakter olmalı.";
  } else if (yeni != r.FormDegeri("yeni2")) {
    w.Durum(400);
    p.Error = "Yeni parolalar birbirini tutmuyor.";
  } else {
    bool tamam = true;
    try {
      // The current session's token goes along with the new password, so that this session can be
      // told from those on other devices.
      auth::ChangePassword(DB, u.ID, yeni, Oturum(r));
    } catch (const std::exception&) {
      tamam = false;
    }
    if (!tamam) {
      w.Durum(400);
      p.Error = "Parola değiştirilemedi.";
    } else {
      DB.Audit(u.ID, "parola_degistirildi", "", ip);
      p.Mesaj = "Parolanız değiştirildi. Diğer cihazlardaki oturumlar kapatıldı.";
    }
  }
  render(w, "hesap", std::move(p));
}

// The wanted name is normalised first, so the comparison with the old name, the validity check,
// the stored value and the messages all use the same form.
void Server::changeUsername(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  std::string ip = r.IstemciIP();
  std::string ad = metin::Kucuk(metin::Kirp(r.FormDegeri("ad")));
  auto p = sayfa("Hesabım", "hesap", s, u);
  auto d = parolaDene(ip, u.Username, r.FormDegeri("mevcut"));
  if (const char* hata = ParolaHatasi(d, w, "Parola yanlış.")) {
    if (d == denemeSonucu::Yanlis) DB.Audit(u.ID, "giris_hatali", "kullanıcı adı değiştirme: parola yanlış", ip);
    p.Error = hata;
  } else if (ad == u.Username) {
    w.Durum(400);
    p.Error = "Yeni kullanıcı adı eskisiyle aynı.";
  } else if (!auth::GecerliKullaniciAdi(ad)) {
    w.Durum(400);
    p.Error =
        "Kullanıcı adı küçük harfle başlamalı; sadece küçük harf (Türkçe karakter olmadan), rakam, - ve _ "
        "içerebilir; 3-32 karakter.";
  } else {
    try {
      auth::ChangeUsername(DB, u.ID, ad);
      // u still carries the old name here, which the entry needs for its "old → new" text.
      DB.Audit(u.ID, "kullanici_adi_degisti", u.Username + " → " + ad, ip);
      // The page data was prepared before the change; without this line the page would greet the
      // user with the old name under a message announcing the new one.
      p.User->Username = ad;
      p.Mesaj = "Kullanıcı adınız " + ad + " oldu. Bundan sonra panele bu adla girin.";
    } catch (const auth::KullaniciAdiKullaniliyor&) {
      w.Durum(400);
      p.Error = "Bu kullanıcı adı başka bir hesapta kullanılıyor.";
    } catch (const std::exception&) {
      w.Durum(400);
      p.Error = "Kullanıcı adı değiştirilemedi.";
    }
  }
  render(w, "hesap", std::move(p));
}

// First of three steps: the password opens the change, totpChangePage shows the new secret, and
// totpChangeConfirm finishes with a code made from it. A signed-in session alone is not enough to
// begin.
void Server::totpChangeStart(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auto d = parolaDene(r.IstemciIP(), u.Username, r.FormDegeri("mevcut"));
  if (const char* hata = ParolaHatasi(d, w, "Parola yanlış.")) {
    if (d == denemeSonucu::Yanlis) DB.Audit(u.ID, "giris_hatali", "2FA yeniden kurma: parola yanlış", r.IstemciIP());
    auto p = sayfa("Hesabım", "hesap", s, u);
    p.Error = hata;
    render(w, "hesap", std::move(p));
    return;
  }
  try {
    auth::StartTOTPChange(DB, u);
  } catch (const std::exception&) {
    w.Metin(500, "2FA anahtarı üretilemedi");
    return;
  }
  // The secret is shown by a page of its own, so reloading that page shows the pending change
  // again instead of posting the password once more.
  w.Yonlendir("/hesap/2fa");
}

void Server::totpChangePage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  renderTOTPChange(w, r, s, u, "");
}

// Draws the pending change for both the plain view and a rejected code. Without a pending change,
// as when the address is opened directly, PendingTOTPChange throws and the user lands on the
// account page with a hint to start from there.
void Server::renderTOTPChange(Yanit& w, Istek& r, auth::Session& s, auth::User& u, const std::string& hata) {
  auth::TOTPKurulum k;
  try {
    k = auth::PendingTOTPChange(DB, u);
  } catch (const std::exception&) {
    auto p = sayfa("Hesabım", "hesap", s, u);
    p.Error = "Önce parolanızla yeniden kurulumu başlatın.";
    render(w, "hesap", std::move(p));
    return;
  }
  // An empty text means a plain view and leaves the status alone.
  if (!hata.empty()) w.Durum(400);
  auto p = sayfa("İki adımlı doğrulama", "hesap", s, u);
  p.Error = hata;
  p.Data.set("QR", "data:image/png;base64," + k.qr);
  p.Data.set("Secret", k.secret);
  render(w, "2fa-yenile", std::move(p));
}

void Server::totpChangeConfirm(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  std::string ip = r.IstemciIP();
  std::string kod = r.FormDegeri("kod");
  // Code guesses share the limiter with the sign-in form and the password checks, counted by
  // address, so failures in one use up the attempts of the others. As in totpSubmit, Mesgul cannot
  // come from kodDene.
  switch (kodDene(ip, [&] { return auth::ConfirmTOTPChange(DB, u, kod, Oturum(r)); })) {
    case denemeSonucu::Dogru:
      break;
    case denemeSonucu::CokDeneme:
    case denemeSonucu::Mesgul:
      renderTOTPChange(w, r, s, u, "Çok fazla hatalı deneme. 15 dakika sonra tekrar deneyin.");
      return;
    case denemeSonucu::Yanlis:
      DB.Audit(u.ID, "2fa_hatali", "yeniden kurulum", ip);
      renderTOTPChange(w, r, s, u,
                       "Kod hatalı veya süresi geçmiş. Uygulamada yeni eklenen kaydın güncel kodunu girin.");
      return;
  }
  // A confirmed code clears the address's earlier failures, just as a finished sign-in does.
  lim.reset(ip);
  DB.Audit(u.ID, "2fa_yenilendi", "", ip);
  auto p = sayfa("Hesabım", "hesap", s, u);
  // The change was made in the database after u was loaded. The page's copy is brought in line by
  // hand, or it would still show the change as pending.
  p.User->TOTPPending.clear();
  p.User->TOTPEnabled = true;
  p.Mesaj =
      "İki adımlı doğrulama yeni uygulamayla kuruldu. Eski kayıt artık çalışmaz; başka cihazlardaki oturumlar "
      "kapatıldı.";
  render(w, "hesap", std::move(p));
}

// Asks for no password: dropping the pending secret leaves the working factor as it was. The
// page's copy is cleared for the same reason as after a confirmation.
void Server::totpChangeCancel(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auth::CancelTOTPChange(DB, u.ID);
  auto p = sayfa("Hesabım", "hesap", s, u);
  p.User->TOTPPending.clear();
  p.Mesaj = "Vazgeçildi; eski doğrulama geçerli.";
  render(w, "hesap", std::move(p));
}

}  // namespace web
