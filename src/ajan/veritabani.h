#pragma once
// SQL text of the site databases. Names reach these only after the suffix
// rule or the site-name filter; quoting is kept anyway so that no name can
// change what a statement does.
#include <cstdint>
#include <string>
#include <string_view>

namespace ajan {

// The hosts every database user is made for, in this order.
inline constexpr const char* kDBHostlar[] = {"localhost", "127.0.0.1"};

// A database name of site N: site<N>_ and a valid suffix.
bool SiteDBAdi(int64_t id, std::string_view ad);

// `name` with backquotes doubled.
std::string Tanimlayici(std::string_view ad);
// 'text' with quotes and backslashes escaped.
std::string Metin(std::string_view s);
// A database name as a GRANT ... ON pattern: `_` and `%` match only themselves.
std::string GrantDeseni(std::string_view ad);

// Appends, per host, CREATE USER IF NOT EXISTS, ALTER USER and the GRANT.
void writeUserSQL(std::string& sql, const std::string& user, const std::string& password);
std::string createDatabaseSQL(const std::string& ad);
std::string dropDatabaseSQL(const std::string& ad);
std::string siteDatabasesSQL(int64_t id);

}  // namespace ajan
