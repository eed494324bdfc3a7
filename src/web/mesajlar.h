#pragma once
// Fixed Turkish message maps built once at start and only read afterwards:
// audit action labels, file-manager notices, application action words and
// the coming-soon entries.
#include <map>
#include <string>

namespace web {

// action name -> label (58 entries).
const std::map<std::string, std::string>& AuditEtiketleri();
// query flag `ok` -> green notice of the file manager.
const std::map<std::string, std::string>& DosyaBildirimleri();
// application action -> the word of "Uygulama <word>.".
const std::map<std::string, std::string>& UygulamaIslemleri();

struct comingSoon {
  std::string Nav;
  std::string Title;
  std::string Icon;
  std::string Phase;
  std::string Text;
  std::string Needs;
};
// key -> entry of the coming-soon page.
const std::map<std::string, comingSoon>& YakindaSayfalari();

}  // namespace web
