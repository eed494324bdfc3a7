#pragma once
// Fixed Turkish message maps built once at start and only read afterwards:
// audit action labels, file-manager notices, application action words and
// the coming-soon entries.
#include <map>
#include <string>
#include <string_view>

namespace web {

struct Istek;

// action name -> label: every action the panel writes to the audit log.
const std::map<std::string, std::string>& AuditEtiketleri();
// Green notices a redirect may ask the next page for with ?ok=<key>. A page
// shows only these fixed texts, never words taken from the address: any
// link could otherwise make the panel announce anything.
const std::map<std::string, std::string>& Bildirimler();
// The notice of the request's `ok` key; "" for none or an unknown key.
std::string Bildirim(const Istek& r);
// adres with the `ok` key appended as its query (or to its query).
std::string Bildirimli(std::string adres, std::string_view anahtar);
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
