// A site's whole settings record in the panel database, pushed to the agent
// before it is stored.

#include "db/db.h"
#include "metin/gunluk.h"
#include "metin/json.h"
#include "web/siteler.h"

namespace web {

std::vector<subdomainRow> listSubdomains(Server& s, int64_t site) {
  auto satirlar =
      s.DB.Query("SELECT id, name, app_type, created_at FROM site_subdomains WHERE site_id = ? ORDER BY name", site);
  std::vector<subdomainRow> out;
  for (auto& r : satirlar) out.push_back({r.Int(0), r.Metin(1), r.Metin(2), r.Int(3)});
  return out;
}

std::vector<std::string> subdomainNames(Server& s, int64_t site) {
  std::vector<std::string> out;
  try {
    for (auto& a : listSubdomains(s, site)) out.push_back(a.Name);
  } catch (const std::exception&) {
  }
  return out;
}

siteAyarSonuc siteAyar(Server& s, int64_t site) {
  siteAyarSonuc out;
  auto& a = out.ayar;
  std::optional<db::Satir> r;
  try {
    r = s.DB.QueryRow(
        "SELECT php_version, php_memory, php_upload, php_time, php_input_vars, php_errors, status, res_memory, "
        "res_cpu, res_tasks, res_php_children, sec_headers, app_node, app_python, app_command, app_dir, app_env "
        "FROM sites WHERE id = ?",
        site);
  } catch (const std::exception& e) {
    out.hata = e.what();
    return out;
  }
  if (!r) {
    out.hata = "site bulunamadı";
    return out;
  }
  a.PHP = r->Metin(0);
  a.Bellek = r->Int(1);
  a.Yukleme = r->Int(2);
  a.Sure = r->Int(3);
  a.InputVars = r->Int(4);
  a.HataGoster = r->Bool(5);
  a.Askida = r->Metin(6) == "askida";
  a.Kaynak.Bellek = r->Int(7);
  a.Kaynak.CPU = r->Int(8);
  a.Kaynak.Islem = r->Int(9);
  a.Kaynak.PHPIslem = r->Int(10);
  a.Basliklar = r->Bool(11);
  std::string node = r->Metin(12), python = r->Metin(13);
  if (!node.empty() || !python.empty()) {
    ajanproto::Uygulama u;
    u.Node = node;
    u.Python = python;
    u.Komut = r->Metin(14);
    u.Klasor = r->Metin(15);
    // An environment that is not a JSON object of texts reads as empty.
    try {
      auto j = metin::json::parse(r->Metin(16));
      if (j.is_object()) {
        std::map<std::string, std::string> env;
        for (auto& [k, v] : j.items()) {
          if (!v.is_string()) {
            env.clear();
            break;
          }
          env[k] = v.get<std::string>();
        }
        u.Env = std::move(env);
      }
    } catch (const std::exception&) {
    }
    a.Uygulama = std::move(u);
  }
  try {
    for (auto& x : listSubdomains(s, site)) {
      a.AltAlanlar.push_back(x.Name);
      if (!x.Tur.empty()) a.AltAlanTur[x.Name] = x.Tur;
    }
  } catch (const std::exception& e) {
    out.hata = e.what();
  }
  return out;
}

std::string kayitGeride(Server& s, const auth::User& u, const std::string& ip, const std::string& ad,
                        const std::string& neden) {
  metin::Gunluk("panel kaydı yazılamadı: " + ad + ": " + neden);
  s.DB.Audit(u.ID, "panel_kayit_hata", ad + ": " + neden, ip);
  return "Sunucu değişikliği uyguladı ama panel kaydı yazılamadı (" + neden +
         "). Paneldeki bilgi sunucunun gerisinde olabilir; panel yeniden başlayınca sunucu panel kaydına döner.";
}

ayarSonucu applySiteAyar(Server& s, const siteRow& site, const ajanproto::SiteAyar& ayar) {
  ajanproto::Request q;
  q.Komut = "site_ayarla";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.Ayar = ayar;
  ayarSonucu o;
  // Held across the call and the store: the start-up sync reads and sends
  // under the same lock, so it never sends a record older than this one.
  auto kilit = s.SiteKilit.Al(site.ID);
  o.ajan = AjanCagir(s.Ajan, q);
  if (!o.ajan.Tamam()) return o;
  // Both writes or neither: a half-stored record would disagree with the
  // agent and with itself.
  o.kayit = Yazim(s.DB, [&](db::DB& d) {
    d.Exec(
        "UPDATE sites SET php_version = ?, php_memory = ?, php_upload = ?, php_time = ?, php_input_vars = ?, "
        "php_errors = ?, res_memory = ?, res_cpu = ?, res_tasks = ?, res_php_children = ?, sec_headers = ?, "
        "app_node = '', app_python = '' WHERE id = ?",
        ayar.PHP, ayar.Bellek, ayar.Yukleme, ayar.Sure, ayar.InputVars, ayar.HataGoster, ayar.Kaynak.Bellek,
        ayar.Kaynak.CPU, ayar.Kaynak.Islem, ayar.Kaynak.PHPIslem, ayar.Basliklar, site.ID);
    if (ayar.Uygulama) {
      auto& u = *ayar.Uygulama;
      // std::map keeps the keys sorted; an empty environment is stored as null.
      std::string env = "null";
      if (!u.Env.empty()) {
        metin::json j = metin::json::object();
        for (auto& [k, v] : u.Env) j[k] = v;
        env = metin::JSONYaz(j);
      }
      d.Exec("UPDATE sites SET app_node = ?, app_python = ?, app_command = ?, app_dir = ?, app_env = ? WHERE id = ?",
             u.Node, u.Python, u.Komut, u.Klasor, env, site.ID);
    }
  });
  // The server runs the new record either way: its screenshot is due.
  ekranYenile(s, site);
  return o;
}

}  // namespace web
