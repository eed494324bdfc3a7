#pragma once
// Mailbox migration: the command that starts a copy from an old IMAP server
// as a job of its own, the job itself and the records the panel reads.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ajanproto/posta.h"
#include "ajanproto/sonuc.h"

namespace ajan {
class Ajan;
}

namespace ajan::posta {

// The first 6 bytes of the address's SHA-256 as 12 lower-case hex digits.
std::string tasimaID(const std::string& adres);
// The text in Dovecot quotes: backslashes doubled, double quotes escaped and,
// with `yuzde`, percent signs doubled (only for the values Dovecot expands).
std::string dovecotValue(const std::string& s, bool yuzde = true);
// The temporary settings file's text for the old server.
std::string tasimaAyari(const ajanproto::PostaKaynak& k);
// The Turkish reason of a failed doveadm run from its output and error.
std::string doveadmError(const std::string& cikti, const std::string& hata);
// The search of an import: {"all"}, or {"since", day} two calendar days
// before the last successful run's start (local time).
std::vector<std::string> tasimaAramasi(int64_t son_basarili);
// "Tamamlandı: …" with the counts after and before.
std::string tasimaMesaji(int64_t once, int64_t sonra);

// Every readable record, keyed by address.
std::map<std::string, ajanproto::PostaTasima> readTasimalar();
// Writes the record; failures are ignored.
void writeTasima(const std::string& adres, const ajanproto::PostaTasima& t);
// The mailbox's number of messages; 0 when it cannot be counted.
int64_t mailCount(const std::string& adres);

// posta_tasi: checks, writes the settings and the start record, starts the job.
void startMailMigration(Ajan& a, const std::string& domain, const std::string& ad,
                        const std::optional<ajanproto::PostaKaynak>& kaynak);

}  // namespace ajan::posta
