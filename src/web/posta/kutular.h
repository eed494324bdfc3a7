#pragma once
// Mail in the panel: mailboxes, forwards and auto-replies kept in the panel's
// database, and the whole mail state built from them and sent to the agent
// after every change. The agent keeps only password hashes, so a password
// travels once, in the request that sets it, and is never stored here.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ajanproto/posta.h"
#include "ajanproto/sonuc.h"
#include "auth/auth.h"
#include "web/http.h"
#include "web/server.h"

namespace db {
class Satir;
}

namespace web {

// One mailbox as the pages and handlers receive it.
struct mailboxRow {
  int64_t ID = 0;
  int64_t SiteID = 0;
  std::string Domain;
  std::string Ad;  // local part
  int64_t Kota = 0;  // MB
  int64_t CreatedAt = 0;  // Unix seconds
  int64_t Kullanim = 0;  // bytes in use, as the agent reports
  ajanproto::OtomatikYanit Otomatik;  // the stored auto-reply, also while off
  bool OtoAcik = false;
  std::string Adres() const { return Ad + "@" + Domain; }
  // Usage in percent of the quota, rounded down, at most 100; 0 for no quota.
  int64_t Yuzde() const;
};

// One forward.
struct forwardRow {
  int64_t ID = 0;
  int64_t SiteID = 0;
  std::string Domain;
  std::string Ad;
  std::vector<std::string> Hedefler;
  bool Kopya = false;
  int64_t CreatedAt = 0;
  std::string Adres() const { return Ad + "@" + Domain; }
};

// The quota choices of the forms, in MB.
inline constexpr int64_t kKotalar[] = {250, 500, 1024, 2048, 5120, 10240, 25600};
inline constexpr int64_t kMaxHedef = 20;

// The eleven mailbox columns, in the order scanMailbox reads them (m: mailboxes, s: sites).
inline constexpr const char* kKutuSutunlari =
    "m.id, m.site_id, s.domain, m.local_part, m.quota_mb, m.created_at, m.vacation_on, m.vacation_subject, "
    "m.vacation_body, m.vacation_start, m.vacation_end";
mailboxRow scanMailbox(const db::Satir& r);

// The mailboxes of the account's sites (of site `site` alone when not 0), by
// domain and local part. Throws the database error.
std::vector<mailboxRow> listMailboxes(Server& s, int64_t hesap, int64_t site);
// The forwards of the account's sites, or of every account for 0, by domain
// and local part. Throws the database error.
std::vector<forwardRow> listForwards(Server& s, int64_t hesap);

// The whole mail state of the server from the database. Throws the database error.
ajanproto::PostaAyar mailConfig(Server& s);

using postaDegisim = std::function<void(ajanproto::PostaAyar&)>;
// Builds the whole state, lets the change edit it, sends it with posta_yaz.
// The error of the build or of the agent; nullopt when applied.
std::optional<std::string> applyMail(Server& s, const postaDegisim& degisim = {});
// Sets the password of every mailbox of the state with that address.
postaDegisim setPassword(const std::string& adres, const std::string& parola);
// Marks the address as deleted: the agent moves its mail away.
postaDegisim silinenDegisim(const std::string& adres);

// A generated mail password: 16 characters from an alphabet without l, I, O, 0, 1.
std::string newPassword();
inline constexpr const char* kParolaAlfabesi = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The posted password (not trimmed): generated when empty; the rule's error otherwise.
struct formParola {
  std::string parola;
  std::optional<std::string> hata;
};
formParola formPassword(Istek& r);
// Megabytes as text ("500 MB", "1 GB", "1.5 GB"): the templates' kota.
std::string boyutMB(int64_t mb);

// The targets as typed: lower-cased, split at line breaks, blanks, tabs,
// commas and semicolons, each kept once at its first place.
std::vector<std::string> parseTargets(const std::string& metin);

// The mail program settings: the server default, with the host replaced by
// mail.<domain> when the agent holds a certificate covering that name.
postaBaglanti postaBaglantiFor(Server& s, const std::string& domain);

// The mailbox of the request's {kid} in the account; nullopt for none (or a
// {kid} that is not a number). Throws the database error.
std::optional<mailboxRow> mailboxByID(Server& s, const Istek& r, int64_t hesap);

using kutuIslemi = void (*)(Server&, Yanit&, Istek&, auth::Session&, auth::User&, mailboxRow&);
// The mailbox lookup: 404 for no such box, 500 "Posta kutusu okunamadı".
authedHandler mailboxPage(Server& s, kutuIslemi f);

// The list page and the mailbox page.
struct postaCreds {
  std::string Adres, Parola;
};
struct epostaForm {
  std::string Ad;
  int64_t Site = 0;
  int64_t Kota = 0;  // 0: 1024
  int64_t SiteSecim = 0;
  std::optional<postaCreds> Creds;
};
void renderMail(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                const std::string& hata, const epostaForm& form);
void renderMailbox(Server& s, Yanit& w, auth::Session& se, auth::User& u, const mailboxRow& k,
                   const std::optional<postaCreds>& creds, const std::string& mesaj, const std::string& hata);

// GET and POST /eposta.
void mailPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void addMailbox(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
// The mailbox's own actions.
void mailboxDetail(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k);
void mailboxPassword(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k);
void mailboxQuota(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k);
void deleteMailbox(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k);
void mailboxMigrate(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k);
void mailboxVacation(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, mailboxRow& k);

// The forwards page.
struct forwardForm {
  std::string Ad;
  int64_t Site = 0;
  std::string Hedef;
  bool Kopya = true;
};
void renderForwards(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                    const std::string& hata, const forwardForm& form);
void forwardsPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void addForward(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void deleteForward(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);

}  // namespace web
