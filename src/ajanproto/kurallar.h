#pragma once
// Name and path rules that the panel applies before it stores or sends and the
// agent applies again before it acts. Every function is pure.
//
// The patterns are anchored at both ends and match byte for byte. They are
// written as small hand-made matchers rather than regular expressions: the
// behaviour is the same (a test checks each one against std::regex), but they
// cannot backtrack or recurse on hostile input and need no start-up work.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ajanproto {

// One shared pattern: Kalip is its text, Eslesir tests a whole text.
struct Desen {
  const char* Kalip;
  bool (*Fonksiyon)(std::string_view);
  bool Eslesir(std::string_view s) const { return Fonksiyon(s); }
  bool operator()(std::string_view s) const { return Fonksiyon(s); }
};

namespace desen {
bool PHP(std::string_view s);
bool Node(std::string_view s);
bool Python(std::string_view s);
bool DBEk(std::string_view s);
bool YedekID(std::string_view s);
bool Mod(std::string_view s);
bool CronAlan(std::string_view s);
bool Etiket(std::string_view s);
bool EnvAd(std::string_view s);
bool AppKlasor(std::string_view s);
bool PanelURL(std::string_view s);
bool KutuKimlik(std::string_view s);
bool SiteKimlik(std::string_view s);
bool YerelParca(std::string_view s);
bool PostaAd(std::string_view s);
bool Domain(std::string_view s);
}  // namespace desen

// The six patterns used outside the protocol.
inline constexpr Desen PHPRe{R"(^[5-9]\.[0-9]$)", &desen::PHP};
inline constexpr Desen NodeRe{R"(^[1-9][0-9]$)", &desen::Node};
inline constexpr Desen PythonRe{R"(^3\.[0-9]{1,2}$)", &desen::Python};
inline constexpr Desen DBEkRe{R"(^[a-z][a-z0-9_]{0,15}$)", &desen::DBEk};
inline constexpr Desen YedekIDRe{R"(^[0-9a-f]{8,64}$)", &desen::YedekID};
inline constexpr Desen ModRe{R"(^[0-7]{3}$)", &desen::Mod};

// The ten that belong to one rule each.
inline constexpr Desen CronAlanRe{R"(^[0-9A-Za-z*/,\-]+$)", &desen::CronAlan};
inline constexpr Desen EtiketRe{R"(^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$)", &desen::Etiket};
inline constexpr Desen EnvAdRe{R"(^[A-Za-z_][A-Za-z0-9_]{0,127}$)", &desen::EnvAd};
inline constexpr Desen AppKlasorRe{R"(^public(/[A-Za-z0-9._-]+){0,4}$)", &desen::AppKlasor};
inline constexpr Desen PanelURLRe{R"(^https?://([a-z0-9.-]+)(:[0-9]{1,5})?$)", &desen::PanelURL};
inline constexpr Desen KutuKimlikRe{R"(^kutu:[a-z0-9._-]{1,64}@[a-z0-9.-]{1,253}$)", &desen::KutuKimlik};
inline constexpr Desen SiteKimlikRe{R"(^site:[1-9][0-9]{0,9}$)", &desen::SiteKimlik};
inline constexpr Desen YerelParcaRe{R"(^[a-z0-9._%+-]{1,64}$)", &desen::YerelParca};
inline constexpr Desen PostaAdRe{R"(^[a-z0-9]([a-z0-9._-]{0,62}[a-z0-9])?$)", &desen::PostaAd};
inline constexpr Desen DomainRe{R"(^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$)", &desen::Domain};

// Two or more labels, lower case, a top label of letters, under 254 bytes.
bool ValidDomain(std::string_view s);
// The panel's clean-up of a typed domain (trim, lower case, drop a scheme,
// path, one trailing dot and one leading "www."). Not validated here.
std::string NormalizeDomain(std::string_view s);
// One subdomain label, not "www".
bool ValidAltAlan(std::string_view s);
// One file or folder name, never a path.
bool ValidName(std::string_view s);
// The site folders a path may start with, in this order.
inline constexpr std::string_view KokKlasorler[] = {"public", "logs", "tmp"};
// Cleans a site-relative path lexically. Returns the path without a leading
// slash (public/img/a.png) when its first element is public, logs or tmp;
// nullopt otherwise (the empty text is never returned).
std::optional<std::string> CleanPath(std::string_view s);
// One field of a five-field cron schedule; `sira` 0 to 4 is minute, hour,
// day of month, month, day of week. Lists, ranges and steps over the field's
// range (0-59, 0-23, 1-31, 1-12, 0-7; months and week days also by their
// three-letter English names in any case, as Debian's cron reads them). A
// step needs a star or a range before it and is at least 1. Returns the
// Turkish reason a field is refused, nullopt when cron would take it: a
// single refused field makes cron skip every line of the file.
std::optional<std::string> CronAlanHatasi(std::string_view alan, int sira);
// The panel's base address handed to the time-machine preview.
bool ValidPanelURL(std::string_view s);

// The names of a site: the domain, "www." + domain, then label.domain per label.
std::vector<std::string> SiteAdlari(std::string_view domain, const std::vector<std::string>& etiketler);
// The subdomains' full names alone, in the labels' order.
std::vector<std::string> FullDomains(std::string_view domain, const std::vector<std::string>& etiketler);

// Mail names.
bool ValidPostaAd(std::string_view s);
bool ValidAdres(std::string_view s);
bool ValidParola(std::string_view s);
bool ValidGonderimKimlik(std::string_view s);
// Valid UTF-8 without control characters other than tab, LF and CR, and no DEL.
bool MetinUygun(std::string_view s);
// Valid UTF-8 with no byte below 32 and no DEL.
bool Yazilabilir(std::string_view s);
// An IPv4 or IPv6 address literal.
bool IPAdresi(std::string_view s);

}  // namespace ajanproto
