#pragma once
// JSON conventions of the protocol and status files: ordered keys, keys that
// may be left out when empty, tolerant reading, and writing that never fails
// on invalid UTF-8.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace metin {

using json = nlohmann::ordered_json;

// Compact (girinti < 0) or indented output; invalid UTF-8 becomes U+FFFD.
inline std::string JSONYaz(const json& j, int girinti = -1) {
  return j.dump(girinti, ' ', false, json::error_handler_t::replace);
}

template <class T>
bool BosMu(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;  // a record is never empty by itself
}
template <class T>
bool BosMu(const std::optional<T>& v) {
  if (!v) return true;
  if constexpr (requires { v->empty(); }) return v->empty();
  else return false;
}

// Writes key=v; with bos_atla the key is left out when v is empty. An absent
// optional that is written becomes null.
template <class T>
void Koy(json& j, const char* anahtar, const T& v, bool bos_atla) {
  if (bos_atla && BosMu(v)) return;
  j[anahtar] = v;
}
template <class T>
void Koy(json& j, const char* anahtar, const std::optional<T>& v, bool bos_atla) {
  if (bos_atla && BosMu(v)) return;
  if (v) j[anahtar] = *v;
  else j[anahtar] = nullptr;
}

// Reads key into v when present and not null; v stays as it was otherwise.
// A value of the wrong type throws (the whole record is refused).
template <class T>
void Al(const json& j, const char* anahtar, T& v) {
  auto it = j.find(anahtar);
  if (it == j.end() || it->is_null()) return;
  it->get_to(v);
}
template <class T>
void Al(const json& j, const char* anahtar, std::optional<T>& v) {
  auto it = j.find(anahtar);
  if (it == j.end() || it->is_null()) return;
  v.emplace();
  it->get_to(*v);
}

}  // namespace metin
