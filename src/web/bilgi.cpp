// The informational pages: the user guide, the feature catalogue and the
// coming-soon page. None of them reads the database or the agent.
#include "web/mesajlar.h"
#include "web/server.h"
#include "surum/yayin.h"

namespace web {

namespace {

// One row of the catalogue. The pointers refer to string literals, so nothing is owned or freed.
// Adres and Kilavuz are tested by their first character, so a missing value there must be written
// "" and never nullptr. Only Yer may be null, which makes the page show the install command
// instead.
struct ozellik {
  const char* Ad;
  const char* Aciklama;
  const char* Adres;  // a panel address, or empty
  const char* Yer;    // where it is found when there is no address
  const char* Kilavuz;
  bool Ozel;
};
// A heading with its rows. Ikon and Renk are passed on unchanged, and the number shown for the
// group comes from the size of Liste, so adding a row needs no counter to be edited.
struct ozellikGrubu {
  const char* Ad;
  const char* Ikon;
  const char* Renk;
  std::vector<ozellik> Liste;
};
// A row of the plan. No is written by hand and not derived from the position: the first row
// carries 8. Inserting or removing a row therefore leaves the other numbers as they are.
struct planliOzellik {
  int No;
  const char* Ad;
  const char* Aciklama;
  bool Ozel;
};

// The one-line installer of a new server; its address is a build setting.
const std::string& KurulumKomutu() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. For a base address B the text is "curl -fsSL B/kur | sudo bash"; B must not end in a
  // slash, or the path would get two. The leading std::string is needed because two plain C
  // strings cannot be joined with +.
  static const std::string k = std::string("curl -fsSL ") + surum::YayinAdresi() + "/kur" + " | sudo bash";
  return k;
}

const std::vector<ozellikGrubu>& Gruplar() {
  // The fields of a row are name, description, address, place, guide key and Ozel, in that order.
  // "Siteler" has the address "/siteler" and an empty place; "Alt alan adları" has an empty
  // address and says where to look. "Tek komutla kurulum" has nullptr as its place and so gets the
  // install command. Groups and rows reach the page in the order written here. Two rows may share
  // an address, as the two for /eposta/gonderim do.
  static const std::vector<ozellikGrubu> g = {
      {"Site yönetimi", "globe", "c-blue",
       {
           {"Siteler", "Alan adıyla yeni site açar; kullanıcı, klasör, PHP ve web sunucusu ayarı kendiliğinden kurulur.", "/siteler", "", "siteler", false},
           {"Site sayfası", "Bir sitenin durumunu, disk kullanımını, veritabanlarını ve bütün işlemlerini tek yerde toplar.", "", "Siteler → site adı", "siteler", false},
           {"Alt alan adları", "Siteye blog.alan.com gibi alt alan adları ekler, her birine kendi klasörünü verir.", "", "Site sayfası → Alt alan adları", "alt-alan", false},
           {"Askıya alma", "Siteyi silmeden yayından kaldırır ve istendiğinde aynen geri açar.", "", "Site sayfası → Tehlikeli bölge", "siteler", false},
           {"Güvenli silme", "Silinen sitenin dosyalarını ve veritabanı dökümlerini /srv/silinen altında saklar.", "", "Site sayfası → Tehlikeli bölge", "siteler", false},
           {"Önizleme görselleri", "Her sitenin ana sayfasının küçük bir ekran görüntüsünü gösterir.", "", "Siteler listesi, site sayfası", "siteler", false},
           {"SSL sertifikaları", "Let's Encrypt sertifikalarını alır, yeniler ve kalan süreleri gösterir.", "/ssl", "", "ssl", false},
           {"PHP ayarları", "Site başına PHP sürümünü, bellek, yükleme ve süre sınırlarını değiştirir.", "/php", "", "php", false},
           {"Kaynak sınırı", "Site başına bellek, işlemci ve işlem sayısı sınırı koyar, anlık kullanımı gösterir.", "", "Site sayfası → Sınırlar", "kaynak", false},
           {"Sağlık karnesi", "Siteyi her gün denetler; güvenlik, hız, sertifika ve yedek durumuna not verir.", "", "Site sayfası → Sağlık karnesi", "saglik", true},
           {"İstatistikler", "Web sunucusu kayıtlarından ziyaretçi, sayfa ve trafik istatistiği çıkarır.", "/istatistik", "", "istatistik", false},
       }},
      {"Uygulama barındırma", "terminal", "c-green",
       {
           {"Node.js uygulamaları", "Sitede Node.js uygulaması çalıştırır; başlatma, durdurma ve kayıtları panelden yönetilir.", "", "Site sayfası → Uygulama", "uygulama", true},
           {"Python uygulamaları", "Django ve diğer Python uygulamalarını sanal ortamıyla birlikte çalıştırır.", "", "Site sayfası → Uygulama", "uygulama", true},
       }},
      {"Veritabanı, dosyalar ve yedek", "database", "c-purple",
       {
           {"Veritabanları", "Site başına MariaDB veritabanı ve kullanıcısı açar, parolasını yeniler.", "/veritabanlari", "", "veritabani", false},
           {"phpMyAdmin", "Veritabanlarını tarayıcıdan yönetmek için panel girişiyle korunan phpMyAdmin'i açar.", "", "Sol menü → phpMyAdmin", "veritabani", false},
           {"Dosya yöneticisi", "Site dosyalarını tarayıcıdan yükler, düzenler, arşivler ve açar.", "/dosyalar", "", "dosya", false},
           {"SFTP", "Site başına SFTP erişimini açar ve kapatır; parola bir kez gösterilir.", "/sftp", "", "sftp", false},
           {"Yedekleme", "Bütün siteleri ve veritabanlarını her gece şifreli depoya yedekler.", "/yedekleme", "", "yedek", false},
           {"Geri yükleme", "Bir sitenin dosyalarını, veritabanlarını ya da ikisini seçilen yedekten geri getirir.", "", "Site sayfası → Yedekler", "yedek", false},
           {"Zaman makinesi", "Sitenin eski bir yedeğini ayrı bir adreste canlı olarak açıp gezdirir.", "", "Site sayfası → Zaman makinesi", "zaman", true},
       }},
      {"E-posta", "mail", "c-orange",
       {
           {"Posta kutuları", "Alan adı başına posta kutusu açar, kota ve parola belirler.", "/eposta", "", "eposta", false},
           {"Webmail", "Posta kutusuna tarayıcıdan girip okuma ve gönderme imkânı verir.", "", "Sol menü → Webmail", "eposta", false},
           {"Otomatik yanıt", "Belirlenen tarihler arasında gelen postalara otomatik yanıt gönderir.", "", "Posta kutusu sayfası", "eposta", false},
           {"Eski sunucudan posta taşıma", "Eski sunucudaki postaları IMAP ile yeni kutuya taşır.", "", "Posta kutusu sayfası", "eposta", false},
           {"Yönlendirmeler", "Bir adrese gelen postaları başka adreslere iletir.", "/eposta/yonlendirmeler", "", "eposta", false},
           {"E-posta DNS kayıtları", "MX, SPF, DKIM ve DMARC kayıtlarını denetler ve Cloudflare'e yazar.", "/eposta/dns", "", "eposta", false},
           {"Spam filtresi ve DKIM imzası", "Gelen postayı süzer, giden postayı alan adının anahtarıyla imzalar.", "", "Sunucuda kendiliğinden", "eposta", false},
           {"Giden posta sınırı", "Site ve kutu başına saatlik gönderim sınırı koyar, aşanı durdurur.", "/eposta/gonderim", "", "gonderim", false},
           {"Kara liste denetimi", "Sunucu adresinin bilinen kara listelerde olup olmadığını denetler.", "/eposta/gonderim", "", "gonderim", false},
       }},
      {"DNS ve otomasyon", "network", "c-teal",
       {
           {"Cloudflare DNS", "Cloudflare anahtarıyla alan adlarının DNS kayıtlarını panelden yönetir.", "/dns", "", "dns", false},
           {"DNS'i bu sunucuya çevir", "Sitenin adlarını tek tıkla bu sunucunun adresine yönlendirir.", "", "Site sayfası → DNS", "dns", false},
           {"DNS kalıbı", "Alan adının kayıtlarını önerilen düzene getirir, gereksizleri gösterir.", "", "Site sayfası → DNS → Kalıp", "dns", false},
           {"Cron görevleri", "Site kullanıcısıyla zamanlanmış komutlar çalıştırır.", "/cron", "", "cron", false},
       }},
      {"Sistem ve güvenlik", "shield", "c-slate",
       {
           {"Ana sayfa", "Sunucunun kaynaklarını, servislerini ve son işlemleri bir bakışta gösterir.", "/", "", "baslarken", false},
           {"Sunucu bilgileri", "İşletim sistemi, servis durumları ve yazılım sürümlerini listeler.", "/sunucu", "", "sistem", false},
           {"Terminal", "Tarayıcıdan panel kullanıcısıyla sunucuda komut satırı açar.", "/terminal", "", "sistem", false},
           {"İşlem kayıtları", "Panelde yapılan her işlemi ve her giriş denemesini kaydeder.", "/kayitlar", "", "sistem", false},
           {"Hesap ve iki adımlı doğrulama", "Parolayı, kullanıcı adını ve doğrulama uygulamasını değiştirir.", "/hesap", "", "baslarken", false},
           {"Güvenli mimari", "Panel yetkisiz çalışır; sistem değişikliklerini yalnızca ayrı bir ajan yapar.", "", "Arka planda", "baslarken", false},
           {"Taşınabilir kurulum", "Kurulum ayarları tek dosyada durur; aynı kurulum başka sunucuda tekrarlanabilir.", "", "Sunucuda /etc/norvik-panel/kurulum.env", "", false},
           {"Tek komutla kurulum", "Yeni bir sunucuya paneli tek satırlık komutla kurar.", "", nullptr, "guncelleme", false},
           {"Güncellemeler", "Paneli ve ajanı imzalı sürümlerle günceller, sorun çıkarsa geri alır.", "/guncelleme", "", "guncelleme", true},
           {"Kullanım kılavuzu", "Panelin bütün bölümlerini adım adım anlatır.", "/kilavuz", "", "", false},
           {"Açık / koyu tema", "Arayüzü açık, koyu ya da sistem temasıyla gösterir.", "", "Sağ üst köşe", "baslarken", false},
       }},
  };
  return g;
}

const std::vector<planliOzellik>& Plan() {
  // Kept apart from Gruplar because these rows must not enter the counts of ready features. They
  // have no address, place or guide key, since there is nothing to open yet. The numbers run from
  // 8 to 28 without a gap, which makes 21 rows.
  static const std::vector<planliOzellik> p = {
      {8, "Uyuyan uygulamalar", "Az ziyaret edilen uygulamaları uyutup ilk istekte uyandırarak bellek kazandıracak.", true},
      {9, "Komut paleti (Ctrl+K)", "Her sayfaya ve işleme klavyeden hızlıca ulaşmayı sağlayacak.", false},
      {10, "Git ile yayınlama", "Bir Git deposundaki değişiklikleri siteye kendiliğinden yayınlayacak.", false},
      {11, "Canlı sunucu panosu", "İşlemci, bellek ve trafik grafiklerini canlı gösterecek.", false},
      {12, "Uygulama kataloğu", "WordPress gibi hazır uygulamaları tek tıkla kuracak.", false},
      {13, "Geçici önizleme adresi", "DNS yönlendirilmeden önce siteyi geçici bir adreste gösterecek.", false},
      {14, "Hazırlık sitesi (staging)", "Sitenin kopyasında denenen değişiklikleri canlıya aktaracak.", false},
      {15, "Felaket kurtarma", "Bütün sunucuyu yedekten yeni bir makinede ayağa kaldıracak.", false},
      {16, "Zararlı kod taraması", "Site dosyalarında bilinen zararlı kodları arayacak.", false},
      {17, "Görsel güncelleme denetimi", "Güncellemeden önce ve sonra ekran görüntüsü alıp farkları gösterecek.", true},
      {18, "\"Hacklendim\" düğmesi", "Ele geçirilen sitede parolaları yenileyip temiz yedeğe dönmeyi adım adım yürütecek.", true},
      {19, "Site hata kayıtları ekranı", "PHP ve web sunucusu hata kayıtlarını panelde okunur hâle getirecek.", false},
      {20, "Yapay zekâ yardımcısı", "Sunucu ve site sorunlarını açıklayıp çözüm önerecek.", true},
      {21, "Yapay zekâ tarayıcı kontrolü", "Yapay zekâ tarayıcılarının siteye erişimini site başına ayarlayacak.", true},
      {22, "Yönlendirme ve www tercihi", "Adres yönlendirmelerini ve www'li ya da www'siz tercihini panelden yönetecek.", false},
      {23, "Klasöre parola koyma", "Sitenin bir klasörünü parolayla koruyacak.", false},
      {24, "Dosya yöneticisi eksikleri", "Dosya yöneticisine arama, kopyalama ve taşıma ekleyecek.", false},
      {25, "Yedek eksikleri", "Yedekleri indirme ve tek dosya geri yükleme imkânı getirecek.", false},
      {26, "IP engelleme", "Belirli adresleri site ya da sunucu düzeyinde engelleyecek.", false},
      {27, "Önbellek", "Sayfa ve nesne önbelleğini site başına açıp kapatacak.", false},
      {28, "Büyük veritabanı içe/dışa aktarma", "Büyük veritabanı dökümlerini tarayıcı sınırına takılmadan aktaracak.", false},
  };
  return p;
}

}  // namespace

void Server::kilavuzPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auto p = sayfa("Kullanım Kılavuzu", "kilavuz", s, u);
  // The one value this handler adds to the page. It is passed in because the address inside it is
  // fixed only at build time.
  p.Data.set("KurulumKomutu", KurulumKomutu());
  render(w, "kilavuz", std::move(p));
}

// Copies the two constant tables into template values. The totals are counted in the same walk
// that builds the rows, or taken from the table sizes, so the figures cannot drift from the lists
// when a row is added.
void Server::ozelliklerPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  // hazir counts each row of Gruplar and ozel just those with the flag set. With the tables above
  // that gives 44 and 5; flagged rows of the plan are not included.
  int hazir = 0, ozel = 0;
  Liste gruplar;
  for (auto& g : Gruplar()) {
    // A new list for each group; declared outside the loop, it would carry the rows of earlier
    // groups along.
    Liste l;
    for (auto& o : g.Liste) {
      ++hazir;
      if (o.Ozel) ++ozel;
      Veri v{Veri::type::object};
      v.set("Ad", o.Ad);
      v.set("Aciklama", o.Aciklama);
      // Reads the first character, which is the terminator for "". Each row gets either Adres or
      // Yer and never both, so the presence of Adres marks a row that can be opened: "/ssl" sets
      // Adres, while "Webmail" sets Yer. The null test on Yer must come before the conversion,
      // because building a std::string from a null pointer is undefined.
      if (*o.Adres) v.set("Adres", o.Adres);
      else v.set("Yer", o.Yer ? std::string(o.Yer) : KurulumKomutu());
      // Left out when empty, as for "Taşınabilir kurulum" and "Kullanım kılavuzu", so no row
      // carries an empty guide key.
      if (*o.Kilavuz) v.set("Kilavuz", o.Kilavuz);
      v.set("Ozel", o.Ozel);
      l.push_back(v);
    }
    Veri gv{Veri::type::object};
    gv.set("Ad", g.Ad);
    gv.set("Ikon", g.Ikon);
    gv.set("Renk", g.Renk);
    gv.set("Sayi", std::to_string(g.Liste.size()));
    // Set only after the inner loop, when the list of rows is complete.
    gv.set("Liste", l);
    gruplar.push_back(gv);
  }
  Liste plan;
  for (auto& x : Plan()) {
    Veri v{Veri::type::object};
    // Numbers are handed over as text, here and in the counts below.
    v.set("No", std::to_string(x.No));
    v.set("Ad", x.Ad);
    v.set("Aciklama", x.Aciklama);
    v.set("Ozel", x.Ozel);
    plan.push_back(v);
  }
  auto p = sayfa("Panel Özellikleri", "ozellikler", s, u);
  p.Data.set("Gruplar", gruplar);
  p.Data.set("Plan", plan);
  p.Data.set("Hazir", std::to_string(hazir));
  p.Data.set("Ozel", std::to_string(ozel));
  // Taken from the tables themselves: 6 groups and, on the next line, 21 planned rows.
  p.Data.set("GrupSayisi", std::to_string(Gruplar().size()));
  p.Data.set("PlanSayisi", std::to_string(Plan().size()));
  render(w, "ozellikler", std::move(p));
}

// One handler and one template serve all the pages of features still to come. The path value
// "ozellik" is the key into the table, so another such page needs a new entry there and no code
// here.
void Server::comingSoonPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u) {
  auto& m = YakindaSayfalari();
  auto it = m.find(r.YolDegeri("ozellik"));
  // An unknown key is answered with a plain text 404 before any page is built. The return is
  // essential, because reading it->second at end() is undefined.
  if (it == m.end()) {
    w.Metin(404, "404 page not found");
    return;
  }
  auto& e = it->second;
  // The title and the menu key come from the entry, so each of these pages can name its own place
  // in the panel.
  auto p = sayfa(e.Title, e.Nav, s, u);
  p.Data.set("Icon", e.Icon);
  p.Data.set("Phase", e.Phase);
  p.Data.set("Text", e.Text);
  // Set only when the entry has such a text; otherwise the page data has no Needs value at all.
  if (!e.Needs.empty()) p.Data.set("Needs", e.Needs);
  // p is moved because nothing reads it afterwards, which can spare a copy of the page data.
  render(w, "yakinda", std::move(p));
}

}  // namespace web
