// The read-only pages about the whole server: dashboard, server, audit log,
// all databases and all SFTP accounts.
#include <fmt/format.h>

#include <algorithm>

#include "db/db.h"
#include "metin/zaman.h"
#include "web/ayni_anda.h"
#include "web/mesajlar.h"
#include "web/sablon_fonk.h"
#include "web/server.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// The host meters of the layout's `meters` piece.
Veri Metreler(const sysinfo::Snapshot& s) {
  Veri m{Veri::type::object};
  m.set("CPUs", V(s.CPUs));
  int64_t cpu = pctf(s.CPUPercent);
  m.set("CPU", V(cpu));
  m.set("CPUW", V(pct(cpu)));
  m.set("CPUSeviye", seviye(cpu));
  auto kullanim = [&](const char* ad, const sysinfo::Usage& u) {
    int64_t y = int64_t(u.Percent());
    Veri k{Veri::type::object};
    k.set("Yuzde", V(y));
    k.set("W", V(pct(y)));
    k.set("Seviye", seviye(y));
    k.set("Kullanilan", boyut(u.Used));
    k.set("Toplam", boyut(u.Total));
    m.set(ad, k);
  };
  kullanim("Bellek", s.Memory);
  kullanim("Disk", s.Disk);
  if (s.Swap.Total > 0) kullanim("Swap", s.Swap);
  m.set("Yuk", fmt::format("{:.2f} · {:.2f} · {:.2f}", s.Load[0], s.Load[1], s.Load[2]));
  m.set("Steal", fmt::format("{:.1f}", s.StealPct));
  if (s.StealPct > 10.0) m.set("StealYuksek", true);
  return m;
}

Veri ServisListesi(const std::vector<sysinfo::Service>& l) {
  Liste out;
  for (auto& s : l) {
    Veri v{Veri::type::object};
    v.set("Label", s.Label);
    v.set("Name", s.Name);
    v.set("State", s.State);
    if (!s.Exists) v.set("Yok", true);
    else if (s.Active) v.set("Calisiyor", true);
    else v.set("Durdu", true);
    out.push_back(v);
  }
  return out;
}

Veri AuditListesi(const std::vector<auditRow>& l) {
  Veri out{Veri::type::list};
  auto& liste = const_cast<Liste&>(out.list_value());
  liste.reserve(l.size());
  for (auto& a : l) {
    Veri v{Veri::type::object};
    Yer(v, "Tarih") = Veri(tarih(a.Time));
    Yer(v, "Islem") = Veri(islem(a.Action));
    Yer(v, "Level") = Veri(a.Level);
    if (a.Level == "kritik") v.set("Kritik", true);
    else if (a.Level == "uyari") v.set("Uyari", true);
    if (!a.Detail.empty()) Yer(v, "Detail") = Veri(a.Detail);
    if (!a.IP.empty()) Yer(v, "IP") = Veri(a.IP);
    Yer(v, "User") = Veri(a.User.empty() ? std::string("-") : a.User);
    liste.push_back(std::move(v));
  }
  return out;
}

// A text value that takes s over: the library's constructor would copy the
// page's rows, kilobytes of them.
Veri Tasi(std::string&& s) {
  Veri v{Veri::type::string};
  const_cast<std::string&>(v.string_value()).swap(s);
  return v;
}

}  // namespace

std::string_view AuditSeviyesi(std::string_view islem) {
  if (islem == "giris_hatali" || islem == "2fa_hatali") return "uyari";
  if (islem.size() > 5 && islem.ends_with("_hata")) return "kritik";
  return "normal";
}

void auditSatirlari(db::DB& d, int64_t limit, int64_t offset, const std::function<void(const auditGorunumu&)>& fn) {
  auditGorunumu a;
  // A page's rows come from a handful of users: each name is read once per
  // page instead of a join per row, which was a third of the statement's
  // work. The lookups run inside the same read, so they see the rows'
  // snapshot; a missing user reads as "", as the join's COALESCE gave.
  std::vector<std::pair<int64_t, std::string>> adlar;
  d.Her(
      "SELECT created_at, action, detail, ip, user_id FROM audit_log ORDER BY id DESC LIMIT ? OFFSET ?",
      [&](const db::Sutunlar& s) {
        a.Time = s.Int(0);
        a.Action = s.Metin(1);
        a.Detail = s.Metin(2);
        a.IP = s.Metin(3);
        a.User = {};
        if (!s.Bos(4)) {
          int64_t kim = s.Int(4);
          auto it = std::find_if(adlar.begin(), adlar.end(), [&](const auto& x) { return x.first == kim; });
          if (it == adlar.end()) {
            std::string ad;
            if (auto r = d.QueryRow("SELECT username FROM users WHERE id = ?", kim)) ad = r->Metin(0);
            adlar.emplace_back(kim, std::move(ad));
            it = std::prev(adlar.end());
          }
          a.User = it->second;
        }
        fn(a);
      },
      limit, offset);
}

std::vector<auditRow> recentAudit(db::DB& d, int64_t limit, int64_t offset) {
  std::vector<auditRow> out;
  out.reserve(static_cast<size_t>(std::clamp<int64_t>(limit, 0, 1000)));
  auditSatirlari(d, limit, offset, [&](const auditGorunumu& g) {
    auditRow& a = out.emplace_back();
    a.Time = g.Time;
    a.Action = g.Action;
    a.Level = AuditSeviyesi(g.Action);
    a.Detail = g.Detail;
    a.IP = g.IP;
    a.User = g.User;
  });
  return out;
}

void Server::home(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auto snap = Sys->Snapshot();
  // systemctl and the agent answer at the same time rather than one after
  // the other: the page waits for the slower of the two.
  auto servis_okuma = AyniAnda([&] { return sysinfo::Services(Calistirici, EtcDizini); });
  std::vector<auditRow> son;
  try {
    son = recentAudit(DB, 8, 0);
  } catch (const std::exception&) {
  }
  ajanproto::Request istek;
  istek.Komut = "disk";
  auto cevap = Ajan.Call(istek);
  int64_t site_disk = 0;
  std::string ajan_hata;
  if (cevap.hata) ajan_hata = *cevap.hata;
  else if (cevap.yanit)
    for (auto& [_, b] : cevap.yanit->SiteDisk) site_disk += b;
  auto servisler = servis_okuma.get();
  int64_t down = 0;
  for (auto& x : servisler)
    if (x.Exists && !x.Active) ++down;

  auto p = sayfa("Ana Sayfa", "anasayfa", s, u);
  auto& d = p.Data;
  d.set("Hostname", snap.Hostname);
  d.set("OS", snap.OS);
  d.set("Uptime", sure(snap.Uptime));
  d.set("Meters", Metreler(snap));
  d.set("Services", ServisListesi(servisler));
  Yer(d, "Recent") = AuditListesi(son);
  d.set("SiteDisk", boyut(site_disk));
  if (!ajan_hata.empty()) d.set("AjanHata", ajan_hata);
  if (down > 0) d.set("DownCount", V(down));
  render(w, "anasayfa", std::move(p));
}

void Server::serverPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auto snap = Sys->Snapshot();
  auto servisler = sysinfo::Services(Calistirici, EtcDizini);
  auto surumler = Surumler.Al(Calistirici, EtcDizini);
  auto p = sayfa("Sunucu Bilgileri", "sunucu", s, u);
  auto& d = p.Data;
  d.set("Hostname", snap.Hostname);
  d.set("OS", snap.OS);
  d.set("Kernel", snap.Kernel);
  d.set("CPUs", V(snap.CPUs));
  d.set("Uptime", sure(snap.Uptime));
  d.set("Meters", Metreler(snap));
  d.set("Services", ServisListesi(servisler));
  d.set("Nginx", surumler.Nginx.empty() ? std::string("-") : surumler.Nginx);
  d.set("MariaDB", surumler.MariaDB.empty() ? std::string("-") : surumler.MariaDB);
  d.set("Redis", surumler.Redis.empty() ? std::string("-") : surumler.Redis);
  Liste php;
  for (auto& v : surumler.PHP) php.push_back(Veri(v));
  d.set("PHP", php);
  render(w, "sunucu", std::move(p));
}

void Server::auditPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  Yazici yaz;
  DB.Okuma([&] { yaz = auditRead(r, s, u); });
  yaz(w);
}

// The total, the page's rows and the layout's counts, all inside the caller's
// read of the database; the page is built and drawn by the returned writer,
// after the read, while s and u are still the caller's.
Yazici Server::auditRead(Istek& r, auth::Session& s, auth::User& u) {
  int64_t sayfa_no = 0;
  {
    std::string q = r.SorguDegeri("sayfa");
    // Most views carry no page number; the parse below would throw for it,
    // and this runs while the database is held.
    if (!q.empty()) {
      try {
        size_t n = 0;
        long long v = std::stoll(q, &n);
        if (n == q.size()) sayfa_no = v;
      } catch (const std::exception&) {
      }
    }
  }
  if (sayfa_no < 1) sayfa_no = 1;
  int64_t toplam = 0;
  try {
    if (auto row = DB.QueryRow("SELECT COUNT(*) FROM audit_log")) toplam = row->Int(0);
  } catch (const std::exception&) {
  }
  // Each row is drawn into the page's text while the statement holds it,
  // without a copy of its texts (start-up refuses a template whose rows
  // could not be drawn so).
  const ListeSatiri* liste = listeSatiri("kayitlar");
  if (!liste) return [](Yanit& w) { w.Metin(500, "Kayıtlar okunamadı"); };
  std::string html;
  size_t n = 0;
  try {
    // A page number past every row simply reads nothing.
    int64_t ofset = sayfa_no > INT64_MAX / 50 ? INT64_MAX : (sayfa_no - 1) * 50;
    html.reserve(50 * 320);
    std::string tarih_metni;
    // Fields as listed for this page in render.cpp.
    std::string_view alanlar[6];
    auditSatirlari(DB, 50, ofset, [&](const auditGorunumu& g) {
      metin::Tarih(g.Time, tarih_metni);
      alanlar[0] = tarih_metni;
      alanlar[1] = actionLabel(g.Action);
      alanlar[2] = AuditSeviyesi(g.Action);
      alanlar[3] = g.Detail;
      alanlar[4] = g.IP;
      alanlar[5] = g.User.empty() ? std::string_view("-") : g.User;
      satirCiz(*liste, alanlar, html);
      ++n;
    });
  } catch (const std::exception&) {
    return [](Yanit& w) { w.Metin(500, "Kayıtlar okunamadı"); };
  }
  shellData sayilar;
  shellCounts(u.AccountID, sayilar);
  return [this, &s, &u, sayfa_no, toplam, n, html = std::move(html), sayilar](Yanit& w) mutable {
    int64_t sayfalar = std::max<int64_t>(1, (toplam + 49) / 50);
    auto p = sayfa("İşlem Kayıtları", "kayitlar", s, u);
    auto& d = p.Data;
    if (n > 0) {
      d.set("Var", true);
      Yer(d, kListeHTML) = Tasi(std::move(html));
    }
    d.set("Page", V(sayfa_no));
    d.set("Pages", V(sayfalar));
    d.set("Total", V(toplam));
    if (sayfa_no > 1) d.set("Prev", V(sayfa_no - 1));
    if (sayfa_no < sayfalar) d.set("Next", V(sayfa_no + 1));
    render(w, "kayitlar", std::move(p), sayilar);
  };
}

void Server::databasesPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  std::vector<db::Satir> satirlar;
  try {
    satirlar = DB.Query(
        "SELECT d.name, s.id, s.domain, d.created_at FROM site_databases d JOIN sites s ON s.id = d.site_id "
        "WHERE s.account_id = ? ORDER BY s.domain, d.name",
        u.AccountID);
  } catch (const std::exception&) {
    w.Metin(500, "Veritabanları okunamadı");
    return;
  }
  ajanproto::Request istek;
  istek.Komut = "disk";
  auto cevap = Ajan.Call(istek);
  const std::map<std::string, int64_t>* boyutlar =
      (!cevap.hata && cevap.yanit) ? &cevap.yanit->DBBoyut : nullptr;
  int64_t toplam = 0;
  Liste l;
  for (auto& row : satirlar) {
    std::string ad = row.Metin(0);
    int64_t b = 0;
    if (boyutlar)
      if (auto it = boyutlar->find(ad); it != boyutlar->end()) b = it->second;
    toplam += b;
    Veri v{Veri::type::object};
    v.set("Name", ad);
    v.set("SiteID", V(row.Int(1)));
    v.set("Domain", row.Metin(2));
    v.set("CreatedAt", gun(row.Int(3)));
    v.set("Size", boyut(b));
    l.push_back(v);
  }
  auto p = sayfa("Veritabanları", "veritabanlari", s, u);
  auto& d = p.Data;
  d.set("Count", V(int64_t(satirlar.size())));
  if (!l.empty()) {
    d.set("Var", true);
    d.set("List", l);
  }
  d.set("Total", boyut(toplam));
  if (!PMAURL.empty()) d.set("PMAURL", PMAURL);
  render(w, "veritabanlari", std::move(p));
}

void Server::sftpPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  // The account's sites, as the site list of the site pages reads them.
  std::vector<db::Satir> satirlar;
  try {
    satirlar = DB.Query("SELECT id, domain, sftp_enabled FROM sites WHERE account_id = ? ORDER BY domain",
                        u.AccountID);
  } catch (const std::exception&) {
    w.Metin(500, "Siteler okunamadı");
    return;
  }
  Liste l;
  for (auto& row : satirlar) {
    Veri v{Veri::type::object};
    v.set("ID", V(row.Int(0)));
    v.set("Domain", row.Metin(1));
    v.set("Acik", row.Bool(2));
    l.push_back(v);
  }
  auto p = sayfa("SFTP Hesapları", "sftp", s, u);
  auto& d = p.Data;
  if (!l.empty()) {
    d.set("Var", true);
    d.set("Sites", l);
  }
  d.set("Host", SFTPHost);
  d.set("Port", SFTPPort);
  render(w, "sftp", std::move(p));
}

Veri& Yer(Veri& o, const std::string& ad) {
  o.set(ad, Veri(false));
  return *const_cast<Veri*>(o.get(ad));
}

}  // namespace web
