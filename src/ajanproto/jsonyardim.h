#pragma once
// Strict-typed, tolerant-keyed reading of the protocol's JSON: a missing key or
// null leaves the field empty, unknown keys are ignored, but a value of the
// wrong kind (text for a number, a fraction or an out-of-range number for an
// integer, an array for a record) refuses the whole message, so a number is
// never silently truncated.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "metin/json.h"

namespace ajanproto {

using metin::json;

// Throws json::type_error naming what was expected.
[[noreturn]] void JSONTurHatasi(const char* beklenen);

inline void NesneOlmali(const json& v) {
  if (!v.is_object()) JSONTurHatasi("nesne");
}

inline void JOku(const json& v, std::string& o) {
  if (!v.is_string()) JSONTurHatasi("metin");
  o = v.get_ref<const std::string&>();
}
inline void JOku(const json& v, bool& o) {
  if (!v.is_boolean()) JSONTurHatasi("mantıksal değer");
  o = v.get<bool>();
}
inline void JOku(const json& v, int64_t& o) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) JSONTurHatasi("64 bitlik tamsayı");
    o = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    o = v.get<int64_t>();
  } else {
    JSONTurHatasi("tamsayı");
  }
}
inline void JOku(const json& v, double& o) {
  if (!v.is_number()) JSONTurHatasi("sayı");
  o = v.get<double>();
}

// Records: every record type has from_json(const json&, T&) in this namespace.
template <class T>
  requires std::is_class_v<T> && requires(const json& j, T& t) { from_json(j, t); }
void JOku(const json& v, T& o) {
  NesneOlmali(v);
  from_json(v, o);
}

template <class T>
void JOku(const json& v, std::vector<T>& o);
template <class T>
void JOku(const json& v, std::map<std::string, T>& o);
template <class T>
void JOku(const json& v, std::optional<T>& o);

template <class T>
void JOku(const json& v, std::vector<T>& o) {
  if (!v.is_array()) JSONTurHatasi("dizi");
  o.clear();
  o.reserve(v.size());
  for (const auto& e : v) {
    T x{};
    if (!e.is_null()) JOku(e, x);
    o.push_back(std::move(x));
  }
}
template <class T>
void JOku(const json& v, std::map<std::string, T>& o) {
  if (!v.is_object()) JSONTurHatasi("nesne");
  o.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    T x{};
    if (!it->is_null()) JOku(*it, x);
    o[it.key()] = std::move(x);
  }
}
template <class T>
void JOku(const json& v, std::optional<T>& o) {
  o.emplace();
  JOku(v, *o);
}

// Reads key into v when present and not null.
template <class T>
void JAl(const json& j, const char* anahtar, T& v) {
  auto it = j.find(anahtar);
  if (it == j.end() || it->is_null()) return;
  JOku(*it, v);
}

}  // namespace ajanproto
