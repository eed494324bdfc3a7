// Every class the page templates use has a rule in panel.css, so a class
// written into a template is never silently unstyled (toolbar buttons stacked,
// a red button grey). A class that only names an element for the tests and
// the page's scripts is listed below on purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string Oku(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The classes named in the style sheet's selectors (not in declarations).
std::set<std::string> CSSSiniflari(std::string css) {
  css = std::regex_replace(css, std::regex(R"(/\*[\s\S]*?\*/)"), "");
  std::set<std::string> out;
  const std::regex secici(R"(([^{};]*)\{)"), sinif(R"(\.([A-Za-z_][\w-]*))");
  for (std::sregex_iterator it(css.begin(), css.end(), secici), son; it != son; ++it) {
    std::string s = (*it)[1].str();
    for (std::sregex_iterator k(s.begin(), s.end(), sinif); k != son; ++k) out.insert((*k)[1].str());
  }
  return out;
}

// Elements the tests and the scripts find by class, with no look of their own.
const std::set<std::string> kKancalar = {
    "alt-site", "durum", "creds", "durdurulan", "duzelt", "geri-yukleme", "grow2", "grup", "kalip-mevcut",
    "kaynak-yok", "kullanim", "mesaj", "meter", "mevcut", "onek", "posta-alan", "sayi", "sections", "sep",
};

TEST(SablonSiniflari, HerSinifinKuraliVar) {
  const std::filesystem::path kok = NORVIK_KAYNAK "/src/web";
  auto tanimli = CSSSiniflari(Oku(kok / "static/panel.css"));
  ASSERT_TRUE(tanimli.count("btn")) << "panel.css okunamadı";
  std::map<std::string, std::set<std::string>> eksik;
  const std::regex sinif_attr(R"re(class="([^"]*)")re"), bolum(R"(\{\{[#^/][^}]*\}\})"), deger(R"(\{\{[^}]*\}\})");
  for (const auto& g : std::filesystem::directory_iterator(kok / "templates")) {
    std::string t = Oku(g.path());
    for (std::sregex_iterator it(t.begin(), t.end(), sinif_attr), son; it != son; ++it) {
      // A section's text counts; a value drawn into the class leaves its
      // prefix ("w-{{W}}" must match some "w-…" rule).
      std::string v = std::regex_replace((*it)[1].str(), bolum, " ");
      v = std::regex_replace(v, deger, "");
      std::istringstream ss(v);
      for (std::string c; ss >> c;) {
        bool var = false;
        if (c.back() == '-') {
          for (auto& d : tanimli) var = var || d.rfind(c, 0) == 0;
        } else {
          var = tanimli.count(c) > 0;
        }
        if (!var && !kKancalar.count(c)) eksik[c].insert(g.path().filename().string());
      }
    }
  }
  for (auto& [c, dosyalar] : eksik) ADD_FAILURE() << "." << c << " (" << *dosyalar.begin() << ") panel.css'te yok";
  // A listed hook that gained a rule, or left the templates, leaves the list.
  for (auto& k : kKancalar) EXPECT_FALSE(tanimli.count(k)) << k << " artık kanca değil";
}

// A data attribute in a template is there for the page's scripts or for
// the tests to find an element by: one read by neither does nothing (copy
// buttons marked with a name the script does not listen for).
TEST(SablonSiniflari, HerVeriOzniteligiOkunuyor) {
  const std::filesystem::path kaynak = NORVIK_KAYNAK;
  std::string okuyanlar;
  for (const auto& g : std::filesystem::directory_iterator(kaynak / "src/web/static"))
    if (g.path().extension() == ".js") okuyanlar += Oku(g.path());
  for (const auto& g : std::filesystem::recursive_directory_iterator(kaynak / "tests"))
    if (g.path().extension() == ".mjs" || g.path().extension() == ".cpp") okuyanlar += Oku(g.path());
  std::map<std::string, std::string> okunmayan;
  const std::regex oznitelik(R"((data-[a-z0-9-]+)[ =>])");
  for (const auto& g : std::filesystem::directory_iterator(kaynak / "src/web/templates")) {
    std::string t = Oku(g.path());
    for (std::sregex_iterator it(t.begin(), t.end(), oznitelik), son; it != son; ++it) {
      std::string ad = (*it)[1].str();
      // Read as `[data-x]`, `'data-x'` or through the dataset name.
      if (okuyanlar.find(ad) == std::string::npos) okunmayan[ad] = g.path().filename().string();
    }
  }
  for (auto& [ad, dosya] : okunmayan) ADD_FAILURE() << ad << " (" << dosya << ") hiçbir betikte ya da sınamada okunmuyor";
}

}  // namespace
