#pragma once
// A page template turned once into a flat list of steps, drawn with exactly
// the bytes the template library would draw for the same data. The library
// keeps a node (several strings, a vector, a std::function walk) for every
// space of the text and every page holds the whole layout, which made the
// parsed pages most of the panel's memory and their drawing a fifth of a
// page view's time.
#include <kainjow/mustache.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Appends s escaped exactly as the template library escapes a {{name}}.
void HTMLEkle(std::string& out, std::string_view s);

class DerliSablon {
 public:
  using Veri = kainjow::mustache::data;

  // The steps of a template the library has already accepted, or none when
  // it uses something only the library draws (other delimiters, partials).
  static std::optional<DerliSablon> Derle(const std::string& metin);

  // Appends the page to out, names looked up from the last item of yigin
  // down, as the library's context does. False when the data holds a value
  // only the library can draw (a lambda); out may then hold a part of the
  // page, which the caller cuts back.
  bool Ciz(const std::vector<const Veri*>& yigin, std::string& out) const;

 private:
  enum class Tur : uint8_t { Metin, Satir, Degisken, Ham, Bolum, TersBolum };
  struct Adim {
    Tur tur;
    uint32_t bas = 0, boy = 0;  // Metin, Satir: the text in metin_
    uint32_t ad = 0;            // the others: the name in adlar_
    uint32_t son = 0;           // Bolum, TersBolum: the step after the section
  };
  // A name as looked up: "." (the innermost item), one key, or a dotted path.
  struct Ad {
    bool nokta = false;
    std::vector<std::string> parcalar;
  };
  struct Cizim;

  std::string metin_;
  std::vector<Adim> adimlar_;
  std::vector<Ad> adlar_;
};

}  // namespace web
