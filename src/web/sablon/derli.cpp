#include "web/sablon/derli.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace web {

namespace {

// The library trims tag contents with std::isspace.
std::string_view Kirp(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A dotted name split as the library splits it (a getline loop: a trailing
// empty part is dropped, inner ones are kept).
std::vector<std::string> Bol(std::string_view s) {
  std::vector<std::string> v;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) {
      v.emplace_back(s.substr(i));
      break;
    }
    v.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return v;
}

}  // namespace

namespace {

constexpr uint64_t kBirler = 0x0101010101010101ull;

// Nonzero when one of the eight bytes of w is one of & ' " < >. A byte is
// zero after the xor exactly where it matched; the borrow of the zero test
// can mark bytes above a true match too, but never a word without one.
inline uint64_t KacanVar(uint64_t w) {
  auto sifir = [](uint64_t v) { return (v - kBirler) & ~v & (kBirler * 0x80); };
  return sifir(w ^ (kBirler * '"')) |
         sifir((w | kBirler) ^ (kBirler * '\'')) |       // & is ' but for the low bit
         sifir((w | (kBirler * 2)) ^ (kBirler * '>'));  // < is > but for bit 1
}

inline uint64_t Sekiz(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

void HTMLEkle(std::string& out, std::string_view s) {
  // Most of a value needs no escaping: eight bytes at a time are checked
  // for the five characters, and a clean run is copied whole.
  static constexpr auto kacar = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = true;
    return t;
  }();
  const char* p = s.data();
  const size_t n = s.size();
  size_t bas = 0, i = 0;
  auto bayt = [&](size_t k) {
    if (!kacar[static_cast<unsigned char>(p[k])]) return;
    out.append(p + bas, k - bas);
    switch (p[k]) {
      case '&': out.append("&amp;", 5); break;
      case '<': out.append("&lt;", 4); break;
      case '>': out.append("&gt;", 4); break;
      case '"': out.append("&quot;", 6); break;
      default: out.append("&apos;", 6); break;
    }
    bas = k + 1;
  };
  for (; n - i >= 8; i += 8)
    if (KacanVar(Sekiz(p + i)))
      for (size_t k = i; k < i + 8; ++k) bayt(k);
  if (i < n) {
    // The last eight bytes hold the few left: clean, they are done.
    bool temiz = n >= 8 && !KacanVar(Sekiz(p + n - 8));
    if (!temiz)
      for (; i < n; ++i) bayt(i);
  }
  out.append(p + bas, n - bas);
}

std::optional<DerliSablon> DerliSablon::Derle(const std::string& g) {
  DerliSablon d;
  struct Acik {
    uint32_t adim;
    std::string ad;
  };
  std::vector<Acik> acik;
  bool metin_acik = false;  // the last step is text that may still grow
  auto metin = [&](std::string_view s) {
    if (!metin_acik) {
      d.adimlar_.push_back(Adim{Tur::Metin, uint32_t(d.metin_.size()), 0});
      metin_acik = true;
    }
    d.metin_.append(s);
    d.adimlar_.back().boy += uint32_t(s.size());
  };
  auto ad = [&](std::string_view s) {
    Ad a;
    if (s == ".") a.nokta = true;
    else if (s.find('.') == std::string_view::npos) a.parcalar.emplace_back(s);
    else a.parcalar = Bol(s);
    d.adlar_.push_back(std::move(a));
    return uint32_t(d.adlar_.size() - 1);
  };
  const size_t n = g.size();
  size_t i = 0;
  while (i < n) {
    if (g.compare(i, 2, "{{") != 0) {
      // Line ends are steps of their own: whether a line is kept is decided
      // there. Other text, blanks included, just joins the line.
      size_t nl = g[i] == '\r' && i + 1 < n && g[i + 1] == '\n' ? 2 : (g[i] == '\n' || g[i] == '\r') ? 1 : 0;
      if (nl) {
        d.adimlar_.push_back(Adim{Tur::Satir, uint32_t(d.metin_.size()), uint32_t(nl)});
        d.metin_.append(g, i, nl);
        metin_acik = false;
        i += nl;
        continue;
      }
      size_t j = i + 1;
      while (j < n && g[j] != '\n' && g[j] != '\r' && g.compare(j, 2, "{{") != 0) ++j;
      metin(std::string_view(g).substr(i, j - i));
      i = j;
      continue;
    }
    size_t ic = i + 2;
    bool ham_uc = i != n - 2 && ic < n && g[ic] == '{';
    if (ham_uc) ++ic;
    size_t son = g.find(ham_uc ? "}}}" : "}}", ic);
    if (son == std::string::npos) return std::nullopt;
    std::string_view icerik = Kirp(std::string_view(g).substr(ic, son - ic));
    i = son + (ham_uc ? 3 : 2);
    if (!icerik.empty() && icerik[0] == '=') return std::nullopt;  // other delimiters
    Tur tur = Tur::Degisken;
    std::string_view adi = icerik;
    if (ham_uc) {
      tur = Tur::Ham;
    } else if (!icerik.empty()) {
      char c = icerik[0];
      if (c == '>') return std::nullopt;  // partials are the library's
      if (c == '!') continue;             // a comment draws nothing
      if (c == '#' || c == '^' || c == '/' || c == '&') {
        adi = Kirp(icerik.substr(1));
        tur = c == '#' ? Tur::Bolum : c == '^' ? Tur::TersBolum : Tur::Ham;
        if (c == '/') {
          if (acik.empty() || acik.back().ad != adi) return std::nullopt;
          d.adimlar_[acik.back().adim].son = uint32_t(d.adimlar_.size());
          acik.pop_back();
          metin_acik = false;
          continue;
        }
      }
    }
    d.adimlar_.push_back(Adim{tur, 0, 0, ad(adi), 0});
    metin_acik = false;
    if (tur == Tur::Bolum || tur == Tur::TersBolum) acik.push_back({uint32_t(d.adimlar_.size() - 1), std::string(adi)});
  }
  if (!acik.empty()) return std::nullopt;
  d.metin_.shrink_to_fit();
  d.adimlar_.shrink_to_fit();
  d.adlar_.shrink_to_fit();
  return d;
}

struct DerliSablon::Cizim {
  const DerliSablon& s;
  std::string& out;
  std::vector<const Veri*> yigin;
  size_t satir;         // where the current line began in out
  bool bolum = false;   // the line holds a section's start or end

  const Veri* Bul(const Ad& a) const {
    if (a.nokta) return yigin.back();
    if (a.parcalar.size() == 1) {
      for (auto it = yigin.rbegin(); it != yigin.rend(); ++it)
        if (const Veri* v = (*it)->get(a.parcalar[0])) return v;
      return nullptr;
    }
    for (auto it = yigin.rbegin(); it != yigin.rend(); ++it) {
      const Veri* v = *it;
      for (const auto& p : a.parcalar) {
        v = v->get(p);
        if (!v) break;
      }
      if (v) return v;
    }
    return nullptr;
  }

  // A line that held a section tag and drew nothing but blanks is dropped
  // whole, its line end included.
  void SatirBitir(std::string_view son) {
    bool bos = bolum;
    for (size_t i = satir; bos && i < out.size(); ++i) bos = out[i] == ' ' || out[i] == '\t';
    if (bos) out.resize(satir);
    else out.append(son);
    satir = out.size();
    bolum = false;
  }

  bool Bolum(const Veri* v, uint32_t bas, uint32_t son) {
    if (v && v->is_non_empty_list()) {
      for (const auto& oge : v->list_value()) {
        bolum = true;
        yigin.push_back(&oge);
        bool tamam = Yuru(bas, son);
        yigin.pop_back();
        if (!tamam) return false;
        bolum = true;
      }
      return true;
    }
    bolum = true;
    if (v) yigin.push_back(v);
    bool tamam = Yuru(bas, son);
    if (v) yigin.pop_back();
    bolum = true;
    return tamam;
  }

  bool Yuru(uint32_t bas, uint32_t son) {
    for (uint32_t i = bas; i < son; ++i) {
      const Adim& a = s.adimlar_[i];
      switch (a.tur) {
        case Tur::Metin: out.append(s.metin_, a.bas, a.boy); break;
        case Tur::Satir: SatirBitir(std::string_view(s.metin_).substr(a.bas, a.boy)); break;
        case Tur::Degisken:
        case Tur::Ham: {
          const Veri* v = Bul(s.adlar_[a.ad]);
          if (!v) break;
          if (v->is_lambda() || v->is_lambda2()) return false;
          if (!v->is_string()) break;
          if (a.tur == Tur::Ham) out.append(v->string_value());
          else HTMLEkle(out, v->string_value());
          break;
        }
        case Tur::Bolum: {
          const Veri* v = Bul(s.adlar_[a.ad]);
          if (v) {
            if (v->is_lambda() || v->is_lambda2()) return false;
            if (!v->is_false() && !v->is_empty_list() && !Bolum(v, i + 1, a.son)) return false;
          }
          i = a.son - 1;
          break;
        }
        case Tur::TersBolum: {
          const Veri* v = Bul(s.adlar_[a.ad]);
          if ((!v || v->is_false() || v->is_empty_list()) && !Bolum(v, i + 1, a.son)) return false;
          i = a.son - 1;
          break;
        }
      }
    }
    return true;
  }
};

bool DerliSablon::Ciz(const std::vector<const Veri*>& yigin, std::string& out) const {
  if (yigin.empty()) return false;
  // The page's own text is a floor for what it draws.
  out.reserve(out.size() + metin_.size() + 1024);
  Cizim c{*this, out, yigin, out.size()};
  c.yigin.reserve(yigin.size() + 8);
  if (!c.Yuru(0, uint32_t(adimlar_.size()))) return false;
  c.SatirBitir({});
  return true;
}

}  // namespace web
