// Rendering of the site configuration templates.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ajan/ajan.h"
#include "ajan/site.h"
#include "ajan/site_sablon.h"

namespace ajan {
namespace {

// Renders the site templates from one set of site variables and checks the text that comes out,
// without installing or starting anything. Vars builds the default input, a test alters a few
// settings on it, and renderSite turns it into nginx, PHP-FPM or systemd text. Some results are
// compared byte for byte, others by fragments, by counting matches or by cutting the nginx file
// into its server blocks. The last tests cover the parent slice, the list of files a site needs
// and the defaults that the other expectations rest on.
int Say(const std::string& s, const std::string& parca) {
  int n = 0;
  for (size_t i = s.find(parca); i != std::string::npos; i = s.find(parca, i + 1)) ++n;
  return n;
}

siteVars Vars(int64_t id = 7, const std::string& domain = "site.example") {
  // The two numbers are the HTTP and HTTPS ports that end up in the listen lines. Id 7 is the
  // source of site7 and of application port 41007 in the expected texts below.
  Ajan a(80, 443);
  return makeSiteVars(a, id, domain, varsayilanAyar("8.2"), {});
}

// A server block of the file: from "server {" to its closing line.
std::vector<std::string> Bloklar(const std::string& s) {
  std::vector<std::string> r;
  // A block ends at a closing brace in the first column. The braces of location blocks are
  // indented, so they do not end it early. The returned text leaves out the closing line.
  for (size_t i = s.find("server {\n"); i != std::string::npos; i = s.find("server {\n", i + 1))
    r.push_back(s.substr(i, s.find("\n}\n", i) - i));
  return r;
}

TEST(SiteSablon, SetHoldsTheSiteTemplates) {
  SablonlariHazirla();
  // The comparison is exact and in alphabetical order, so adding, renaming or dropping a template
  // means changing this list too.
  EXPECT_EQ(SablonAdlari(), (std::vector<std::string>{"app.service.tmpl", "index.php.tmpl", "nginx-site.conf.tmpl",
                                                      "php-fpm-pool.conf.tmpl", "php-fpm.service.tmpl",
                                                      "site.slice.tmpl", "zaman-fpm.conf.tmpl",
                                                      "zaman-nginx.conf.tmpl"}));
}

TEST(SiteSablon, PlainSiteServerFile) {
  // The whole file is compared, so even a changed space or comment fails here. The default
  // variables hold no certificate, which is why there is only a plain server on port 80.
  EXPECT_EQ(renderSite("nginx-site.conf.tmpl", Vars()),
            R"(# site.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.

# Ana adlar: site.example ve www.site.example
server {
    listen 80;
    listen [::]:80;
    server_name site.example www.site.example;
    root /srv/sites/site.example/public;
    index index.php index.html;
    # Bağlantı yalnız hedefiyle aynı sahipteyse izlenir: başka sitenin dosyasına bağlantı sunulmaz.
    disable_symlinks if_not_owner from=$document_root;
    client_max_body_size 64m;

    access_log /var/log/nginx/site.example.access.log;
    error_log /var/log/nginx/site.example.error.log;

    # Sertifika doğrulaması ve erişim denetimi her durumda çalışır.
    location ^~ /.well-known/acme-challenge/ { root /var/www/acme; }

    location / {
        try_files $uri $uri/ /index.php?$args;
    }

    # PHP istekleri sitenin kendi PHP-FPM havuzuna gider.
    location ~ \.php$ {
        try_files $uri =404;
        include fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
        fastcgi_pass unix:/run/norvik-php/site7/php.sock;
        fastcgi_read_timeout 120s;
    }

    # Gizli dosyalar (.git, .env) hiçbir durumda sunulmaz.
    location ~ /\.(?!well-known) { deny all; }
}
)");
}

TEST(SiteSablon, PoolServiceAndSlice) {
  siteVars v = Vars();
  // The values at the end are the defaults checked in NewSiteDefaults: 256 for memory, 64 for
  // uploads, 120 seconds and 3000 input variables. The upload size also sets post_max_size here
  // and client_max_body_size in the nginx file, so the three agree.
  EXPECT_EQ(renderSite("php-fpm-pool.conf.tmpl", v),
            R"(; site.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.
; Servis: norvik-php-site7.service (PHP 8.2)
; Slice: norvik-site7.slice

; Sitenin kendi PHP-FPM ana süreci
[global]
pid = /run/norvik-php/site7/fpm.pid
error_log = syslog
syslog.ident = php-site7
log_level = notice
process_control_timeout = 10s

[site7]
user = site7
group = site7
listen = /run/norvik-php/site7/php.sock
listen.owner = www-data
listen.group = www-data
listen.mode = 0660
pm = ondemand
pm.max_children = 10
pm.process_idle_timeout = 10s
pm.max_requests = 500
chdir = /

; Site klasörüyle sınırlama
php_admin_value[open_basedir] = /srv/sites/site.example/
php_admin_value[upload_tmp_dir] = /srv/sites/site.example/tmp
php_admin_value[sys_temp_dir] = /srv/sites/site.example/tmp
php_admin_value[session.save_path] = /srv/sites/site.example/tmp
php_admin_value[error_log] = /srv/sites/site.example/logs/php-error.log
php_admin_flag[log_errors] = on
php_admin_value[disable_functions] = exec,passthru,shell_exec,system,proc_open,popen
php_admin_flag[mail.add_x_header] = on

; Panelden gelen ayarlar
php_admin_value[memory_limit] = 256M
php_admin_value[upload_max_filesize] = 64M
php_admin_value[post_max_size] = 64M
php_admin_value[max_execution_time] = 120
php_admin_value[max_input_vars] = 3000
php_admin_flag[display_errors] = off
)");
  // The unit is checked by fragments. The newlines around a fragment tie it to whole lines, so a
  // longer value or a commented-out setting does not match.
  std::string servis = renderSite("php-fpm.service.tmpl", v);
  for (const char* satir :
       {"# site.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n[Unit]\n",
        "\nDescription=PHP 8.2 FPM: site.example\n", "\nType=notify\n", "\nSlice=norvik-site7.slice\n",
        "\nExecStart=/usr/sbin/php-fpm8.2 --nodaemonize --fpm-config /etc/norvik-php/site7.conf\n",
        "\nExecReload=/bin/kill -USR2 $MAINPID\n", "\nRuntimeDirectory=norvik-php/site7\n", "\nOOMPolicy=continue\n",
        "\nRestrictAddressFamilies=AF_INET AF_INET6 AF_NETLINK AF_UNIX\n",
        "\n[Install]\nWantedBy=multi-user.target\n"})
    EXPECT_NE(servis.find(satir), std::string::npos) << satir;
  // rfind with position 0 can match only at the very start, so this is a starts-with test. It is
  // used the same way further down.
  EXPECT_EQ(servis.rfind("# site.example:", 0), 0u);

  // MemoryHigh is nine tenths of MemoryMax, rounded down: 1024 * 0.9 = 921.6 gives 921M. The
  // allowed port is 41000 + 7, and it also lies inside the denied range, so the site depends on
  // the allow rule taking precedence.
  EXPECT_EQ(renderSite("site.slice.tmpl", v),
            R"(# site.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.
# Sitenin bütün süreçleri (PHP, uygulama, komutlar) bu sınırları paylaşır.
[Unit]
Description=Site: site.example

[Slice]
MemoryAccounting=yes
CPUAccounting=yes
TasksAccounting=yes
MemoryHigh=921M
MemoryMax=1024M
MemorySwapMax=0
CPUQuota=100%
TasksMax=256
# Uygulama portları (41000 + site numarası): site yalnız kendi portunu dinleyebilir,
# başka bir sitenin portunu (o site dururken bile) ve üstündeki portları alamaz.
SocketBindAllow=tcp:41007
SocketBindDeny=tcp:41001-65535
)");
}

// Whether a process in the slice may bind a TCP port, read from the slice's
// SocketBind lines the way systemd applies them: an allow rule wins, then a
// deny rule refuses, and anything else is allowed. The sandbox has no
// systemd to attach the rules to its fake cgroups, so the sandbox test
// verifies the written file and this test what it permits.
bool BaglanabilirMi(const std::string& dilim, int port) {
  auto kapsar = [&](const std::string& anahtar) {
    // The leading newline makes the key match only at the start of a line, so a comment that
    // mentions it is ignored. The loop goes on because a key may appear on several lines.
    for (size_t i = dilim.find("\n" + anahtar + "tcp:"); i != std::string::npos;
         i = dilim.find("\n" + anahtar + "tcp:", i + 1)) {
      // i points at the newline before the key, so this skips that newline, the key and the four
      // characters of "tcp:". For the deny line the rest starts with "41001-65535".
      std::string deger = dilim.substr(i + 1 + anahtar.size() + 4);
      deger = deger.substr(0, deger.find('\n'));
      // stoi stops at the first character that is not a digit, so "41001-65535" gives 41001 here.
      // Without a dash both ends stay equal and the range is one port, as with 41007.
      int bas = std::stoi(deger), son = bas;
      if (auto t = deger.find('-'); t != std::string::npos) son = std::stoi(deger.substr(t + 1));
      if (port >= bas && port <= son) return true;
    }
    return false;
  };
  // The allow rules must be asked first. Port 41007 of site 7 matches both lines, and testing the
  // deny line first would refuse the site its own port.
  if (kapsar("SocketBindAllow=")) return true;
  return !kapsar("SocketBindDeny=");
}

TEST(SiteSablon, ApplicationPortBelongsToItsSiteAlone) {
  // Neighbouring ids give neighbouring ports, 41007 and 41008, so a range that is off by one shows
  // up at once.
  const std::string a = renderSite("site.slice.tmpl", Vars(7, "a.example"));
  const std::string b = renderSite("site.slice.tmpl", Vars(8, "b.example"));
  struct Durum {
    const std::string* dilim;
    int port;
    bool izin;
  } durumlar[] = {
      {&a, 41007, true},   // its own application
      {&a, 41008, false},  // b's, whether or not b runs
      {&b, 41007, false},  {&b, 41008, true},
      {&a, 41001, false},  {&a, 65535, false},  // every other site's, present and future
      {&a, 47389, false},                       // ports the panel itself serves up there
      {&a, 8080, true},    {&a, 41000, true},  {&a, 0, true},  // below the range, and a port the kernel picks
  };
  for (const auto& d : durumlar) EXPECT_EQ(BaglanabilirMi(*d.dilim, d.port), d.izin) << d.port;
}

TEST(SiteSablon, LimitsAndFlags) {
  struct Durum {
    int64_t bellek;
    bool hata;
    std::string yuksek, tavan, gosterim;
  };
  // The second case has a limit that divides evenly, 1000 * 0.9 = 900, while the first one needs
  // rounding down from 921.6.
  for (const auto& d : {Durum{1024, false, "MemoryHigh=921M", "MemoryMax=1024M", "display_errors] = off"},
                        Durum{1000, true, "MemoryHigh=900M", "MemoryMax=1000M", "display_errors] = on"}}) {
    // The settings change after makeSiteVars has run, so the template has to work out MemoryHigh
    // from the current limit and not from a value computed earlier.
    siteVars v = Vars();
    v.Ayar.Kaynak.Bellek = d.bellek;
    v.Ayar.HataGoster = d.hata;
    std::string dilim = renderSite("site.slice.tmpl", v);
    EXPECT_NE(dilim.find(d.yuksek + "\n"), std::string::npos) << d.bellek;
    EXPECT_NE(dilim.find(d.tavan + "\n"), std::string::npos) << d.bellek;
    EXPECT_NE(renderSite("php-fpm-pool.conf.tmpl", v).find(d.gosterim + "\n"), std::string::npos);
  }
}

TEST(SiteSablon, CertificateSplitsNamesIntoRedirectAndHTTPS) {
  siteVars v = Vars();
  // One of the two names is covered, which gives three servers in this order: plain HTTP for www,
  // a redirect for the main name, and HTTPS for the main name.
  v.SSLAdlar = {"site.example"};  // www is not covered
  std::string s = renderSite("nginx-site.conf.tmpl", v);
  auto b = Bloklar(s);
  ASSERT_EQ(b.size(), 3u) << s;
  // The uncovered name keeps a full plain server.
  EXPECT_NE(b[0].find("server_name www.site.example;"), std::string::npos);
  EXPECT_NE(b[0].find("fastcgi_pass"), std::string::npos);
  // Redirect without a port part on 443.
  EXPECT_NE(b[1].find("server_name site.example;"), std::string::npos);
  EXPECT_NE(b[1].find("location / { return 301 https://$host$request_uri; }"), std::string::npos);
  // The redirect server must not hand requests to PHP, or the covered name would still be served
  // over plain HTTP.
  EXPECT_EQ(b[1].find("fastcgi_pass"), std::string::npos);
  EXPECT_NE(b[2].find("listen 443 ssl http2;\n    listen [::]:443 ssl http2;"), std::string::npos);
  EXPECT_NE(b[2].find("ssl_certificate /etc/letsencrypt/live/site.example/fullchain.pem;"), std::string::npos);
  EXPECT_NE(b[2].find("ssl_certificate_key /etc/letsencrypt/live/site.example/privkey.pem;"), std::string::npos);
  EXPECT_NE(b[2].find("fastcgi_pass"), std::string::npos);
  EXPECT_EQ(Say(s, "# SSL sertifikası olan adlar: http → https yönlendirmesi (Let's Encrypt doğrulaması hariç).\n"), 1);

  // Browsers assume 443 for https, so any other port has to be written into the redirect target as
  // well as into the listen line.
  v.HTTPSPort = 8443;
  s = renderSite("nginx-site.conf.tmpl", v);
  EXPECT_NE(s.find("return 301 https://$host:8443$request_uri;"), std::string::npos);
  EXPECT_NE(s.find("listen 8443 ssl http2;"), std::string::npos);

  // Without a certificate: one plain server, no redirect, no HTTPS.
  s = renderSite("nginx-site.conf.tmpl", Vars());
  EXPECT_EQ(Bloklar(s).size(), 1u);
  EXPECT_EQ(s.find("return 301"), std::string::npos);
  EXPECT_EQ(s.find("ssl"), std::string::npos);
}

TEST(SiteSablon, SecurityHeadersHSTSOnlyInHTTPS) {
  siteVars v = Vars();
  v.Ayar.Basliklar = true;
  // With both names covered, no plain server is left over, so only the redirect and the HTTPS
  // server remain.
  v.SSLAdlar = {"site.example", "www.site.example"};
  auto b = Bloklar(renderSite("nginx-site.conf.tmpl", v));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].find("X-Content-Type-Options"), std::string::npos);  // the redirect has no body
  EXPECT_NE(b[1].find("add_header Strict-Transport-Security \"max-age=31536000\" always;"), std::string::npos);
  EXPECT_NE(b[1].find("add_header X-Frame-Options \"SAMEORIGIN\" always;"), std::string::npos);

  // Without a certificate the general headers move to the plain server, once each. HSTS must be
  // absent there, since browsers ignore it over plain HTTP.
  v.SSLAdlar.clear();
  std::string s = renderSite("nginx-site.conf.tmpl", v);
  EXPECT_EQ(Say(s, "add_header X-Content-Type-Options \"nosniff\" always;"), 1);
  EXPECT_EQ(Say(s, "add_header Referrer-Policy \"strict-origin-when-cross-origin\" always;"), 1);
  EXPECT_EQ(s.find("Strict-Transport-Security"), std::string::npos);
}

TEST(SiteSablon, SuspendedApplicationSiteAnswers503) {
  siteVars v = Vars();
  v.Ayar.Askida = true;
  // The fields are, in order, the Node.js version, the Python version, the start command, the
  // working folder and the environment. The language is chosen by which of the two versions is
  // filled in.
  v.Ayar.Uygulama = ajanproto::Uygulama{"20", "", "npm start", "public", {}};
  std::string s = renderSite("nginx-site.conf.tmpl", v);
  // Suspension wins over the application and over PHP: neither backend may be reachable while the
  // 503 page is being served.
  EXPECT_EQ(s.find("proxy_pass"), std::string::npos);
  EXPECT_EQ(s.find("fastcgi_pass"), std::string::npos);
  EXPECT_NE(s.find("add_header Retry-After 3600 always;"), std::string::npos);
  EXPECT_NE(s.find("return 503 '<!doctype html><html lang=\"tr\">"), std::string::npos);
  for (const char* t : {"Hizmet dışı", "Bu site geçici olarak hizmet dışıdır.", "Lütfen daha sonra tekrar deneyin.",
                        "width=device-width", "20vh", "sans-serif"})
    EXPECT_NE(s.find(t), std::string::npos) << t;
  // The ACME folder and the hidden-file rule stay.
  EXPECT_LT(s.find("location ^~ /.well-known/acme-challenge/"), s.find("return 503"));
  EXPECT_GT(s.find("location ~ /\\.(?!well-known) { deny all; }"), s.find("return 503"));

  // Only the suspension flag changes, so the same application settings must bring the proxy back.
  // It points at 41007, the port that the slice lets this site bind.
  v.Ayar.Askida = false;
  s = renderSite("nginx-site.conf.tmpl", v);
  EXPECT_NE(s.find("    # Uygulama: Node.js 20, 127.0.0.1:41007 adresinde\n"
                   "    location / {\n"
                   "        proxy_pass http://127.0.0.1:41007;\n"
                   "        proxy_http_version 1.1;\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("proxy_set_header Connection $http_connection;\n        proxy_read_timeout 120s;\n"),
            std::string::npos);
  // For the main names the application replaces PHP entirely, so no PHP handler may remain.
  EXPECT_EQ(s.find("fastcgi_pass"), std::string::npos);
}

TEST(SiteSablon, SubdomainKinds) {
  siteVars v = Vars();
  v.Ayar.AltAlanlar = {"api", "app", "blog"};
  // blog has no entry here on purpose. A subdomain without a kind gets the ordinary PHP fallback
  // and no kind in its heading comment.
  v.Ayar.AltAlanTur = {{"api", "laravel"}, {"app", "spa"}};
  v.Ayar.Uygulama = ajanproto::Uygulama{"20", "", "npm start", "public", {}};
  std::string s = renderSite("nginx-site.conf.tmpl", v);
  auto b = Bloklar(s);
  // One block for the main names and one for each of the three subdomains, in the order they were
  // listed.
  ASSERT_EQ(b.size(), 4u);
  // The application takes only the main names.
  EXPECT_NE(b[0].find("proxy_pass"), std::string::npos);

  EXPECT_NE(s.find("\n# Alt alan adı: api.site.example → public/api (laravel)\n"), std::string::npos);
  // A laravel subdomain is served from the public folder inside its own folder, so "public"
  // appears twice in the path.
  EXPECT_NE(b[1].find("root /srv/sites/site.example/public/api/public;"), std::string::npos);
  EXPECT_NE(b[1].find("access_log /var/log/nginx/api.site.example.access.log;"), std::string::npos);
  // A request for /public/login?x=1 gets $laravel_uri set to /login?x=1, and the rewrite drops the
  // same prefix before nginx picks a location again. PHP then receives the shortened address as
  // REQUEST_URI.
  EXPECT_NE(b[1].find("set $laravel_uri $request_uri;\n"
                      "    if ($request_uri ~ \"^/public(/.*)$\") { set $laravel_uri $1; }\n"
                      "    location ^~ /public/ { rewrite ^/public(/.*)$ $1 last; }\n"),
            std::string::npos);
  EXPECT_NE(b[1].find("fastcgi_param REQUEST_URI $laravel_uri;\n        fastcgi_pass unix:/run/norvik-php/site7/php.sock;"),
            std::string::npos);

  EXPECT_NE(s.find("\n# Alt alan adı: app.site.example → public/app (spa)\n"), std::string::npos);
  // Unknown paths fall back to index.html, so that addresses handled by the page's own script
  // survive a reload.
  EXPECT_NE(b[2].find("try_files $uri $uri/ /index.html;"), std::string::npos);
  EXPECT_NE(b[2].find("root /srv/sites/site.example/public/app;"), std::string::npos);
  EXPECT_EQ(b[2].find("laravel"), std::string::npos);

  EXPECT_NE(s.find("\n# Alt alan adı: blog.site.example → public/blog\n"), std::string::npos);
  EXPECT_NE(b[3].find("try_files $uri $uri/ /index.php?$args;"), std::string::npos);
  EXPECT_NE(b[3].find("error_log /var/log/nginx/blog.site.example.error.log;"), std::string::npos);
}

TEST(SiteSablon, SameInputSameBytes) {
  siteVars v = Vars();
  // The names are deliberately out of alphabetical order, so a template that sorted them would
  // fail the order check at the end.
  v.Ayar.AltAlanlar = {"b", "a"};
  v.Ayar.Uygulama = ajanproto::Uygulama{"", "3.11", "gunicorn app:app", "public/api", {{"X", "1"}}};
  // A change set compares contents to decide whether a file changed. If two renders of the same
  // input differed, an untouched site would look changed.
  for (const char* t : {"nginx-site.conf.tmpl", "php-fpm-pool.conf.tmpl", "php-fpm.service.tmpl", "site.slice.tmpl",
                        "app.service.tmpl", "index.php.tmpl"})
    EXPECT_EQ(renderSite(t, v), renderSite(t, v)) << t;
  // Subdomains keep the record's order.
  std::string s = renderSite("nginx-site.conf.tmpl", v);
  EXPECT_LT(s.find("b.site.example"), s.find("a.site.example"));
}

TEST(SiteSablon, FirstPage) {
  std::string s = renderSite("index.php.tmpl", Vars());
  EXPECT_EQ(s.rfind("<!doctype html>\n<html lang=\"tr\">", 0), 0u);
  for (const char* t : {"<meta charset=\"utf-8\">", "<title>site.example</title>", "<h1>site.example hazır</h1>",
                        "<p>Bu site NORVIKANT Panel ile oluşturuldu.</p>", "PHP sürümü: <b><?php echo htmlspecialchars(PHP_VERSION",
                        "Site kullanıcısı: <b><?php", "max-width:640px", "margin:80px auto", "padding:0 16px"})
    EXPECT_NE(s.find(t), std::string::npos) << t;
  // Unlike the configuration files, this page carries no generated-file notice.
  EXPECT_EQ(s.find("bu dosya NORVIKANT"), std::string::npos);
}

TEST(SiteSablon, ApplicationUnitWrapperAndEnv) {
  siteVars v = Vars();
  v.Ayar.Uygulama = ajanproto::Uygulama{"", "3.12", "uvicorn main:app", "public/api", {}};
  std::string py = renderSite("app.service.tmpl", v);
  EXPECT_EQ(py.rfind("# site.example: bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n[Unit]\n"
                     "Description=Python 3.12 uygulaması: site.example\nAfter=network.target\n",
                     0),
            0u);
  // The port is given in several forms because servers read different ones: gunicorn its command
  // arguments, uvicorn its own variables, and others PORT. All carry 41007, the port nginx proxies
  // to. The dash before the environment file path tells systemd to go on if the file is missing.
  for (const char* t : {"\nX-Norvik-Dil=python\nX-Norvik-Surum=3.12\n", "\nStartLimitBurst=5\n\n[Service]\nType=simple\n",
                        "\nUser=site7\nGroup=site7\nSlice=norvik-site7.slice\n",
                        "\nWorkingDirectory=/srv/sites/site.example/public/api\n",
                        "\nEnvironment=PATH=/srv/sites/site.example/public/api/.venv/bin:/usr/local/bin:/usr/bin:/bin\n",
                        "\nEnvironment=GUNICORN_CMD_ARGS=--bind=127.0.0.1:41007\n", "\nEnvironment=UVICORN_PORT=41007\n",
                        "\nEnvironment=UVICORN_HOST=127.0.0.1\nEnvironment=UVICORN_PORT=41007\nEnvironment=PORT=41007\n",
                        "\nEnvironmentFile=-/etc/norvik-app/site7.env\nExecStart=/etc/norvik-app/site7.sh\n",
                        "\nReadWritePaths=/srv/sites/site.example\n",
                        "\nRestrictSUIDSGID=yes\n\n[Install]\nWantedBy=multi-user.target\n"})
    EXPECT_NE(py.find(t), std::string::npos) << t;
  EXPECT_EQ(py.find("NODE_ENV"), std::string::npos);
  // 27 is the length of the expected last line including its newline, so nothing may follow it.
  EXPECT_EQ(py.substr(py.size() - 27), "WantedBy=multi-user.target\n");

  // Switching to Node.js must change the search path and cache settings and leave none of the
  // Python ones behind.
  v.Ayar.Uygulama = ajanproto::Uygulama{"22", "", "node server.js", "public", {}};
  std::string node = renderSite("app.service.tmpl", v);
  EXPECT_NE(node.find("\nX-Norvik-Dil=node\nX-Norvik-Surum=22\n"), std::string::npos);
  EXPECT_NE(node.find("\nWorkingDirectory=/srv/sites/site.example/public\n"
                      "Environment=PATH=/opt/node/22/bin:/usr/local/bin:/usr/bin:/bin\n"
                      "Environment=HOME=/srv/sites/site.example/tmp\n"
                      "Environment=npm_config_cache=/srv/sites/site.example/tmp/.npm\n"
                      "Environment=NODE_ENV=production\n"
                      "Environment=PORT=41007\n"),
            std::string::npos)
      << node;
  EXPECT_EQ(node.find("VIRTUAL_ENV"), std::string::npos);

  // The values mix double quotes, a backslash, a dollar sign, single quotes and an empty string,
  // and the names are given out of order.
  v.Ayar.Uygulama->Env = {{"B", "say \"hi\" \\ now"}, {"A", "$HOME 'x'"}, {"a", ""}};
  // The wrapper holds only the start command. The variables stay out of it and go into the
  // environment file instead.
  EXPECT_EQ(appWrapper(v), "#!/bin/sh\n# site.example: NORVIKANT Panel üretir, elle düzenlemeyin.\nnode server.js\n");
  // Names come out in byte order, so capitals precede lower case: A, B, a. Double quotes and
  // backslashes are escaped, while the dollar sign stays as it is because systemd expands no
  // variables in such a file.
  EXPECT_EQ(appEnv(v),
            "# site.example: NORVIKANT Panel üretir (Uygulama sayfası), elle düzenlemeyin.\n"
            "A=\"$HOME 'x'\"\n"
            "B=\"say \\\"hi\\\" \\\\ now\"\n"
            "a=\"\"\n");
  // Without variables the text is still the heading line and not empty.
  v.Ayar.Uygulama->Env.clear();
  EXPECT_EQ(appEnv(v), "# site.example: NORVIKANT Panel üretir (Uygulama sayfası), elle düzenlemeyin.\n");
}

TEST(SiteSablon, ParentSlice) {
  // Of 8192 MB the sites may use 5120, which leaves 3072 for the rest of the host, and MemoryHigh
  // is nine tenths of that, 4608. On 4096 MB the same 3072 would leave only 1024, and the expected
  // limit is half, 2048, with 2048 * 0.9 = 1843.2 rounded down.
  std::string s = parentSliceConf(8192);
  EXPECT_EQ(s,
            "# Bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
            "# Bütün sitelerin slice'ları burada toplanır; MySQL, posta ve sistem için pay bırakılır.\n"
            "[Unit]\nDescription=NORVIKANT siteleri\n\n[Slice]\nMemoryAccounting=yes\nCPUAccounting=yes\n"
            "TasksAccounting=yes\nMemoryHigh=4608M\nMemoryMax=5120M\n");
  // Small host: half the memory.
  EXPECT_NE(parentSliceConf(4096).find("MemoryHigh=1843M\nMemoryMax=2048M\n"), std::string::npos);
  // Unknown memory: no memory lines.
  EXPECT_EQ(parentSliceConf(0).find("MemoryHigh"), std::string::npos);
  EXPECT_EQ(parentSliceConf(0).find("MemoryMax"), std::string::npos);

  char ad[] = "/tmp/meminfo-XXXXXX";
  int fd = mkstemp(ad);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed, because the streams below reopen the file by path.
  close(fd);
  // MemTotal is placed second, so the reader has to look for the key and cannot just take the
  // first line. 8388608 kB / 1024 = 8192 MB.
  std::ofstream(ad) << "MemFree:  1000 kB\nMemTotal:       8388608 kB\n";
  EXPECT_EQ(memTotalMB(ad), 8192);
  // Opening the stream again truncates the file, so MemTotal is gone. The result 0 means unknown,
  // which parentSliceConf turns into a slice without memory limits.
  std::ofstream(ad) << "MemFree:  1000 kB\n";
  EXPECT_EQ(memTotalMB(ad), 0);
  std::remove(ad);
  // A file that cannot be opened also counts as unknown memory and raises no error.
  EXPECT_EQ(memTotalMB(ad), 0);
}

TEST(SiteSablon, SiteChangesInWritingOrder) {
  // The set is only built here and apply is not called, so nothing under /etc is touched. The
  // second argument is the host's memory in MB.
  changeSet set = siteChanges(Vars(), 8192);
  std::vector<std::string> yollar;
  for (const auto& c : set.changes) {
    yollar.push_back(c.path);
    EXPECT_EQ(c.mode, 0644u);
    EXPECT_TRUE(c.data.has_value());
  }
  // The order is part of the contract, so sorting or regrouping the list fails here. The last
  // entry is the parent slice shared by all sites, while the others carry this site's id or
  // domain.
  EXPECT_EQ(yollar, (std::vector<std::string>{"/etc/norvik-php/site7.conf", "/etc/systemd/system/norvik-php-site7.service",
                                              "/etc/systemd/system/norvik-site7.slice",
                                              "/etc/nginx/panel/sites/site.example.conf",
                                              "/etc/systemd/system/norvik.slice"}));
}

TEST(SiteSablon, NewSiteDefaults) {
  auto a = varsayilanAyar("8.3");
  EXPECT_EQ(a.PHP, "8.3");
  EXPECT_EQ(a.Bellek, 256);
  EXPECT_EQ(a.Yukleme, 64);
  EXPECT_EQ(a.Sure, 120);
  EXPECT_EQ(a.InputVars, 3000);
  EXPECT_FALSE(a.HataGoster || a.Askida || a.Basliklar || a.Uygulama);
  // In order: 1024 MB of memory, 100 percent CPU, 256 tasks and 10 PHP children, matching the
  // slice and pool texts above.
  EXPECT_EQ(a.Kaynak, (ajanproto::KaynakSinir{1024, 100, 256, 10}));
  // An empty result means that validation found no error, so a new site must pass it unmodified.
  EXPECT_EQ(a.Validate(), std::nullopt);
  // Unusual ports show that they are taken from the Ajan object and not fixed at 80 and 443.
  Ajan ag(8080, 8443);
  siteVars v = makeSiteVars(ag, 12, "b.example", a, {});
  EXPECT_EQ(v.User, "site12");
  EXPECT_EQ(v.Root, "/srv/sites/b.example");
  // 41000 + 12, the same rule that gives site 7 port 41007.
  EXPECT_EQ(v.AppPort, 41012);
  EXPECT_EQ(v.HTTPPort, 8080);
  EXPECT_EQ(v.HTTPSPort, 8443);
}

}  // namespace
}  // namespace ajan
