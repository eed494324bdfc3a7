#pragma once
// SFTP access of a site's own user: membership of the group the server's SSH
// configuration confines to the site folder, plus a usable password.
#include <string>

namespace ajan {

inline constexpr const char* kSFTPGrubu = "sftp-siteler";

// Whether the user belongs to the group, as primary or supplementary group.
// Throws metin::Hata when the user or the group cannot be looked up.
bool inGroup(const std::string& user, const std::string& group);

}  // namespace ajan
