// The table of checks, the score and grade, the four checks that need no
// network of their own, and the fix button of a result.
#include <fmt/format.h>

#include <ctime>

#include "metin/ek.h"
#include "metin/metin.h"
#include "web/sablon_fonk.h"
#include "web/saglik/saglik.h"

namespace web {

// Turns gathered facts into results and results into a score. Each check returns a code, a status
// (ok, uyari, hata or yok) and a Turkish message for the user. The code links the parts:
// notHesapla looks up its weight in this table, and duzeltFor picks the button by it. Inside a
// check the tests run from one verdict to the next and the first match wins, so their order
// matters.
const std::vector<saglikTur>& saglikTurleri() {
  // Built on first use and never changed, so the pointers saglikTuru hands out stay valid. The row
  // order is also the order of the results in a report.
  static const std::vector<saglikTur> t = {
      {"ssl", "SSL sertifikası", 20},
      {"yedek", "Son yedek", 15},
      {"php", "PHP sürümü", 15},
      {"wp", "WordPress güncelliği", 15},
      {"baslik", "Güvenlik başlıkları", 10},
      {"hiz", "Ana sayfa yanıtı", 10},
      {"posta", "E-posta DNS (SPF, DKIM, DMARC)", 10},
      {"disk", "Disk kullanımı", 5},
  };
  return t;
}

const saglikTur* saglikTuru(std::string_view kod) {
  for (auto& t : saglikTurleri())
    if (kod == t.Kod) return &t;
  return nullptr;
}

// Weights are doubled so that a warning's half stays a whole number. With seven checks ok and php
// on a warning, toplam is 200 and puan 185; (18500 + 100) / 200 gives 93, an A.
notSonuc notHesapla(const std::vector<saglikDenetim>& sonuclar) {
  int64_t toplam = 0, puan = 0;
  for (auto& d : sonuclar) {
    auto* t = saglikTuru(d.Kod);
    int64_t a = t ? t->Agirlik : 0;
    // Skipped before the total grows, so a check that does not apply neither helps nor hurts.
    if (d.Durum == "yok") continue;
    toplam += 2 * a;
    if (d.Durum == "ok") puan += 2 * a;
    else if (d.Durum == "uyari") puan += a;
  }
  if (toplam == 0) return {0, "-"};
  // Adding half the divisor rounds to the nearest whole number, where plain integer division would
  // cut. The grade is taken from the rounded score.
  int64_t p = (puan * 100 + toplam / 2) / toplam;
  const char* n = p >= 90 ? "A" : p >= 80 ? "B" : p >= 70 ? "C" : p >= 60 ? "D" : "F";
  return {p, n};
}

namespace {

struct phpSon {
  const char* surum;
  int yil, ay, gun;
};
// The last day of security support of each PHP version.
const phpSon kPHPSonu[] = {
    {"7.4", 2022, 11, 28}, {"8.0", 2023, 11, 26}, {"8.1", 2025, 12, 31}, {"8.2", 2026, 12, 31},
    {"8.3", 2027, 12, 31}, {"8.4", 2028, 12, 31}, {"8.5", 2029, 12, 31},
};

// timegm reads the fields as UTC, so the result does not depend on the server's time zone. tm
// counts years from 1900 and months from 0.
int64_t UTCGun(int yil, int ay, int gun) {
  std::tm t{};
  t.tm_year = yil - 1900;
  t.tm_mon = ay - 1;
  t.tm_mday = gun;
  return int64_t(::timegm(&t));
}

}  // namespace

saglikDenetim phpDenetim(const std::string& surum, int64_t simdi) {
  const phpSon* s = nullptr;
  for (auto& p : kPHPSonu)
    if (surum == p.surum) s = &p;
  // The match is exact, so "8.3" is found but "8.3.1" is not. A version missing from the table is
  // a warning, not a failure.
  if (!s) return {"php", "uyari", "PHP " + surum + " için destek bilgisi yok."};
  // Support counts as ended from 00:00 UTC of the last day.
  int64_t son = UTCGun(s->yil, s->ay, s->gun);
  std::string ay = fmt::format("{:02d}.{:04d}", s->ay, s->yil);
  if (simdi > son)
    return {"php", "hata",
            fmt::format("PHP {} artık güvenlik güncellemesi almıyor ({} bitti). Yeni sürüme geçin.", surum,
                        metin::EkEkle(ay, metin::Ek::Bulunma))};
  std::time_t t = std::time_t(simdi);
  std::tm g{};
  ::gmtime_r(&t, &g);
  // July is month index 6, so this makes 12, which timegm turns into January of the next year.
  // That lies past an end on 31 December, so the warning starts in July.
  g.tm_mon += 6;  // timegm normalises, as calendar arithmetic does
  if (int64_t(::timegm(&g)) > son)
    return {"php", "uyari",
            fmt::format("PHP {} güvenlik desteği {} bitiyor. Yeni sürüme geçmeyi planlayın.",
                        metin::EkEkle(surum, metin::Ek::Ilgi), metin::EkEkle(ay, metin::Ek::Bulunma))};
  return {"php", "ok", fmt::format("PHP {} destekleniyor ({} kadar).", surum, metin::EkEkle(ay, metin::Ek::Yonelme))};
}

saglikDenetim sslDenetim(const std::vector<std::string>& etiketler, const saglikOrtam& o, const siteRow& site) {
  // Passes a pointer into the shared inputs, or null when the agent gave no certificate data.
  sslRow r = newSSLRow(etiketler, o.SSL ? &*o.SSL : nullptr, o.Simdi, site);
  if (!r.Cert) return {"ssl", "hata", "Sertifika yok; site https ile açılmıyor."};
  // A certificate that ended less than a day ago still reads 0 days left.
  if (r.Kalan < 0) return {"ssl", "hata", "Sertifikanın süresi dolmuş."};
  if (r.Deneme) return {"ssl", "uyari", "Deneme (staging) sertifikası; tarayıcılar güvenmez."};
  // 13 days left warns, 14 goes on to the names. A staging certificate was already reported above,
  // however long it still runs.
  if (r.Kalan < 14) return {"ssl", "uyari", fmt::format("Sertifika {} gün sonra bitiyor ve yenilenmedi.", r.Kalan)};
  // The site's own domain decides between failure and the rest; other names missing from the
  // certificate only warn.
  if (r.Cert->Kapsar(site.Domain)) {
    if (!r.Eksik.empty())
      return {"ssl", "uyari", "Sertifikada olmayan adlar: " + metin::Birlestir(r.Eksik, ", ") + "."};
    return {"ssl", "ok", fmt::format("Geçerli, {} gün sonra bitiyor (kendiliğinden yenilenir).", r.Kalan)};
  }
  return {"ssl", "hata", site.Domain + " sertifikada yok."};
}

saglikDenetim yedekDenetim(const std::string& domain, const saglikOrtam& o) {
  // Unknown is kept apart from not installed: the first leaves the score alone, the second counts
  // as a failure.
  if (!o.Yedek) return {"yedek", "yok", "Yedek bilgisi alınamadı."};
  if (!o.Yedek->Kurulu) return {"yedek", "hata", "Yedekleme bu sunucuda kurulu değil."};
  auto l = siteSnapshots(*o.Yedek, domain);
  if (l.empty()) return {"yedek", "hata", "Bu sitenin hiç yedeği yok."};
  // Looks through the whole list for the newest time, so nothing depends on the order of
  // siteSnapshots. front() is valid because an empty list has returned above.
  int64_t son = l.front().Zaman;
  for (auto& a : l) son = std::max(son, a.Zaman);
  int64_t yas = o.Simdi - son;
  // Up to 26 hours is ok, which leaves a once-a-day backup two hours of slack; up to 72 warns, and
  // beyond that fails. Days are cut, not rounded: 100 hours reads as 4.
  if (yas > 72 * 3600) return {"yedek", "hata", fmt::format("Son yedek {} gün önce alınmış.", yas / 3600 / 24)};
  if (yas <= 26 * 3600) return {"yedek", "ok", "Son yedek " + tarih(son) + "."};
  return {"yedek", "uyari", "Son yedek bir günden eski (" + tarih(son) + ")."};
}

saglikDenetim diskDenetim(int64_t bayt) {
  // Compared in unrounded GiB (2^30 bytes), so exactly 5 already warns and exactly 15 fails,
  // whatever the rounded text in the message shows.
  double gib = double(bayt) / double(int64_t(1) << 30);
  std::string b = humanBytes(double(bayt));
  if (gib >= 15)
    return {"disk", "hata", fmt::format("Site {} yer kaplıyor; eski yedekleri ve gereksiz dosyaları temizleyin.", b)};
  if (gib >= 5) return {"disk", "uyari", fmt::format("Site {} yer kaplıyor.", b)};
  return {"disk", "ok", fmt::format("Site {} yer kaplıyor.", b)};
}

std::optional<duzeltme> duzeltFor(const std::string& kod, const std::string& durum, const std::string& mesaj,
                                  const siteRow& site, const std::string& adres) {
  // A blank result passes this test, but its empty code matches no branch below, so it gets no
  // button either.
  if (durum == "ok" || durum == "yok") return std::nullopt;
  std::string id = "/siteler/" + std::to_string(site.ID);
  duzeltme d;
  if (kod == "wp") {
    // The path is appended directly, so adres has to end with a slash. The other branches use
    // paths of the panel and ignore adres.
    d = {"WordPress'te güncelle", adres + "wp-admin/update-core.php", false, true, "", ""};
  } else if (kod == "hiz") {
    // The choice rests on words in the stored message. Rewording the home page check's messages
    // can change which button appears, for old reports too.
    if (mesaj.find("hatası") != std::string::npos || mesaj.find("açılamadı") != std::string::npos)
      d = {"Hata kayıtları", id + "/dosyalar?yol=logs", false, false, "", ""};
    else
      d = {"Kaynak sınırı", id + "/kaynak", false, false, "", ""};
  } else if (kod == "php") {
    d = {"PHP sürümünü değiştir", id + "/php", false, false, "", ""};
  } else if (kod == "ssl") {
    d = {"SSL al", id + "/ssl", true, false, "", "Sertifika alınıyor…"};
  } else if (kod == "disk") {
    d = {"Dosya yöneticisi", id + "/dosyalar", false, false, "", ""};
  } else if (kod == "posta") {
    d = {"DNS kayıtları", "/eposta/dns", false, false, "", ""};
  } else if (kod == "yedek") {
    d = {"Şimdi yedekle", "/yedekleme/simdi", true, false, "", ""};
  } else if (kod == "baslik") {
    // The only button with a confirmation text, since it changes how the site answers its
    // visitors.
    d = {"Başlıkları ekle", id + "/guvenlik-basliklari", true, false,
         "Nginx bu sitenin yanıtlarına güvenlik başlıklarını ekleyecek (sayfanın başka sitelerde çerçeve içinde "
         "açılması engellenir). Devam edilsin mi?",
         ""};
  } else {
    return std::nullopt;
  }
  return d;
}

}  // namespace web
