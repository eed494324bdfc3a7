#pragma once
// The mail configuration writer: the whole mail state of the server in one
// record, turned into the Postfix tables, the DKIM selector map and the
// Dovecot users file, written together and loaded with one Postfix reload.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ajanproto/posta.h"

namespace ajan {
class Ajan;
}

namespace ajan::posta {

// The six generated texts, in the order of the change set.
struct PostaMetinleri {
  std::string alanAdlari, kutular, gonderenler, yonlendirmeler, dkimHaritasi, kullanicilar;
  int ozetlenen = 0;  // passwords hashed
};

// Builds the six texts from the record and the stored hashes. `alanHazirla`
// runs for each domain in sorted order before its lines are made (the site
// test and the DKIM key); `ozetle` hashes a new password. Throws the first
// failure; writes nothing.
PostaMetinleri postaMetinleri(const ajanproto::PostaAyar& ayar, const std::map<std::string, std::string>& ozetler,
                              const std::function<void(const std::string&)>& alanHazirla,
                              const std::function<std::string(const std::string&)>& ozetle);

// Both /etc/postfix/norvik and the users file exist (a link counts).
bool mailInstalled();
// Address to stored hash from the users file; throws when it cannot be read.
std::map<std::string, std::string> readMailHashes();
// Owner root, group dovecot, mode 0640 on the users file. Throws the failure.
void protectMailUsers();
// Moves one mailbox's mail folder to /srv/silinen; failures are only logged.
void trashMaildir(const Ajan& a, const std::string& adres);

// posta_yaz.
void writeMail(Ajan& a, const std::optional<ajanproto::PostaAyar>& ayar);

}  // namespace ajan::posta
