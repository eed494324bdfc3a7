#pragma once
// DKIM keys (one RSA key per mail domain under the fixed selector) and the
// mail status the panel reads: installed flag, disk use, DNS values, migrations.
#include <string>

#include "ajanproto/sonuc.h"

namespace ajan::posta {

// /var/lib/rspamd/dkim/<domain>.posta.key
std::string dkimKeyPath(const std::string& domain);
// Makes the domain's key when nothing lies at its path; an existing key is
// never replaced. Throws the failure.
void ensureDKIMKey(const std::string& domain);
// "v=DKIM1; k=rsa; p=<base64 SubjectPublicKeyInfo>" of the key file's first
// PEM block (PKCS #1 or PKCS #8 RSA). Throws the failure.
std::string dkimRecord(const std::string& path);
// Never fails: what cannot be read is missing from the tables.
ajanproto::PostaDurum mailStatus();

}  // namespace ajan::posta
