#pragma once
// The page templates' functions as plain C++ functions the page view models
// call: byte sizes, quotas, durations, dates, labels and the small helpers of
// the meters. Pure functions; the clock is passed in where a result depends
// on it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace web {

// Bytes as "512 B", "1.5 KB", ... "3.0 TB" (1024 steps, TB the last unit).
std::string humanBytes(double deger);
// Any value: signed or unsigned integers count, everything else is 0 B.
template <class T>
std::string boyut(const T& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    return humanBytes(static_cast<double>(v));
  else
    return humanBytes(0);
}

// Megabytes: "512 MB", "1 GB", "1.5 GB".
std::string kota(int64_t mb);
// "2 gün 3 saat", "2 saat 0 dakika", "1 dakika", "59 saniye".
std::string humanDuration(std::chrono::nanoseconds d);
inline std::string sure(std::chrono::nanoseconds d) { return humanDuration(d); }
// dd.mm.yyyy HH:MM and dd.mm.yyyy in local time.
std::string tarih(int64_t unix);
std::string gun(int64_t unix);
// "Bugün 14:05", "Yarın 09:00", "Dün 23:59", otherwise the tarih form.
std::string nearDate(int64_t t, int64_t simdi);
std::string nearDate(int64_t t);
inline std::string yakin(int64_t t, int64_t simdi) { return nearDate(t, simdi); }
inline std::string yakin(int64_t t) { return nearDate(t); }
// Local midnight of t's calendar day, through the calendar (not 86400 steps).
int64_t GeceYarisi(int64_t t);
// "HH:MM" of t in local time.
std::string SaatDakika(int64_t t);
// Unix seconds as a point in time.
std::chrono::system_clock::time_point zaman(int64_t unix);
// "http://<domain>/" for port 80 or 0, else "http://<domain>:<port>/".
std::string siteurl(std::string_view domain, int64_t port);
// The audit label of an action, or the action itself (then a view of islem).
std::string_view actionLabel(std::string_view islem);
inline std::string islem(std::string_view i) { return std::string(actionLabel(i)); }
// The label of a site status ("askida" reads "askıda"); an unknown one as is.
std::string durumEtiketi(std::string_view durum);
// The label of a restore scope.
std::string kapsam(std::string_view k);
// The first character upper-cased (Unicode default mapping); "?" for "".
std::string bas(std::string_view s);
// A name relative to a domain: "@", the label part, or the name itself.
std::string nisbet(std::string_view ad, std::string_view domain);
// At most n characters (code points), else the first n and "…".
std::string kisa(std::string_view s, int64_t n);
// The nearest multiple of 5 in 0..100 (for the w-N width classes).
int64_t pct(int64_t v);
// Half-up rounding.
int64_t pctf(double v);
// "kritik" from 90, "uyari" from 75, else "normal".
std::string seviye(int64_t v);

}  // namespace web
