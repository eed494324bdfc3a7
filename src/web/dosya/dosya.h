#pragma once
// The file manager's pages: the site picker, the folder listing, the changing
// actions, uploads, downloads and the text editor. The panel never touches a
// site's files itself; every action is one agent command, and contents move
// through descriptors the agent passes (only the editor's text rides in JSON).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/sonuc.h"
#include "web/siteler.h"

namespace web::dosya {

inline constexpr int64_t kEditorSiniri = 2097152;

// One listing row.
struct fileRow {
  ajanproto::Dosya D;
  std::string Path;
  std::string Icon;
  std::string Color;
  bool Editable = false;
  bool Archive = false;
};

// The text after the last "." in lower case; empty without a ".".
std::string fileExt(std::string_view ad);
bool isArchive(std::string_view ad);
bool isEditable(const ajanproto::Dosya& d);
fileRow newFileRow(const std::string& klasor, ajanproto::Dosya d);
// "/siteler/<id>/dosyalar?yol=<folder escaped as a query value>".
std::string filesURL(int64_t site, const std::string& klasor);
// The folder to show after acting on a path.
std::string parentDir(std::string_view yol);
// The last element of a path (trailing "/" removed); "." when empty.
std::string sonOge(std::string_view yol);
// `attachment` with the file name as a MIME parameter: a token as is, other
// printable ASCII quoted, anything else in the RFC 2231 form.
std::string contentDisposition(std::string_view ad);
// The default zip name from a local time.
std::string varsayilanZipAdi(int64_t unix);

// Renders the listing of a folder; writes 400 first when `hata` is set.
// `secili` names the entry whose row menu is drawn open (the menu's button
// without the page's script).
void renderFiles(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, std::string klasor,
                 const std::string& bildirim, std::string hata, const std::string& secili = "");
void renderEditor(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site,
                  const std::string& yol, const std::string& icerik, const std::string& bildirim,
                  const std::string& hata);

// Handlers.
void filesSitesPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void filesPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileMkdir(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileRename(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileChmod(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileDelete(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileExtract(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileCompress(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileUpload(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileDownload(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileEditPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void fileNew(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// One uploaded part stored in the folder through the agent; its error or "".
std::string uploadOne(Server& s, const siteRow& site, const std::string& klasor, const std::string& ad, bool uzerine,
                      const FormDosyasi& parca);

}  // namespace web::dosya
