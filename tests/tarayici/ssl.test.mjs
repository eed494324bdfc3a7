// Certificates end to end in a real browser: the real agent runs real certbot
// against the sandbox's pebble, nginx answers the challenges and then serves
// HTTPS. Which names reach the server is decided by the sandbox's /etc/hosts.
// Runs only from scripts/test.d/55-ssl.sh (SITELER_KUM=1 with pebble).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1' && !!process.env.KUM_PEBBLE;
const opts = { skip: KUM ? false : 'yalnız 55-ssl.sh içinde (kum, pebble)' };
const CHALLENGE = '/var/www/acme/.well-known/acme-challenge';

let ctx, kapat, sayfa;
const siteler = {};

function sql(sorgu, ...args) {
  const py = 'import json, sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ' +
    'print(json.dumps(c.execute(sys.argv[2], sys.argv[3:]).fetchall()))';
  return JSON.parse(execFileSync('python3', ['-c', py, process.env.PANEL_DB, sorgu, ...args.map(String)]).toString());
}

function denetimler(islem) {
  return sql('SELECT detail FROM audit_log WHERE action = ? ORDER BY id', islem).map((r) => r[0]);
}

function hosts(...adlar) {
  appendFileSync('/etc/hosts', `127.0.0.1 ${adlar.join(' ')}\n`);
}

function tokenYok() {
  return !existsSync(CHALLENGE) || readdirSync(CHALLENGE).every((a) => !a.startsWith('nk-kontrol-'));
}

// HTTPS through the sandbox's nginx, trusting only pebble's root.
function https(host) {
  return execFileSync('curl', ['-sS', '--max-time', '20', '--cacert', `${process.env.KUM_PEBBLE}/kok.pem`,
    `https://${host}:${process.env.KUM_HTTPS_PORT}/`]).toString();
}

// A lineage written by hand, as certbot would leave it, ending `gun` days from now.
function elleSertifika(domain, gun) {
  const py = `
import datetime, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
d, gun = sys.argv[1], float(sys.argv[2])
k = ec.generate_private_key(ec.SECP256R1())
simdi = datetime.datetime.now(datetime.timezone.utc)
ad = lambda s: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, s)])
c = (x509.CertificateBuilder().subject_name(ad(d)).issuer_name(ad("Elle Ara CA")).public_key(k.public_key())
     .serial_number(x509.random_serial_number()).not_valid_before(simdi - datetime.timedelta(days=90))
     .not_valid_after(simdi + datetime.timedelta(days=gun))
     .add_extension(x509.SubjectAlternativeName([x509.DNSName(d), x509.DNSName("www." + d)]), critical=False)
     .sign(k, hashes.SHA256()))
sys.stdout.write(c.public_bytes(serialization.Encoding.PEM).decode())
`;
  const pem = execFileSync('/usr/bin/python3', ['-c', py, domain, String(gun)]).toString();
  const klasor = `/etc/letsencrypt/live/${domain}`;
  mkdirSync(klasor, { recursive: true });
  writeFileSync(`${klasor}/cert.pem`, pem);
  writeFileSync(`${klasor}/privkey.pem`, 'anahtar', { mode: 0o600 });
}

async function siteEkle(domain) {
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', domain);
  await sayfa.selectOption('#site-ekle select[name=php]', '8.2');
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#site-ekle button[type=submit]')]);
  const m = /\/siteler\/(\d+)\?eklendi=1$/.exec(sayfa.url());
  assert.ok(m, sayfa.url());
  siteler[domain] = Number(m[1]);
}

// "SSL al" on the site page's certificate card; answers the navigation.
async function sslAl(domain) {
  await sayfa.goto(`${ADRES}/siteler/${siteler[domain]}`);
  const [y] = await Promise.all([
    sayfa.waitForNavigation({ timeout: 120000 }),
    sayfa.click('#ssl form button[type=submit]'),
  ]);
  return y;
}

async function metin(secici) {
  return (await sayfa.locator(secici).first().innerText()).trim();
}

test('SSL al: pebble sertifika verir, site HTTPS ile açılır', opts, async () => {
  ({ ctx, kapat } = await tarayici('198.51.100.70'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);

  hosts('example.test', 'www.example.test');
  await siteEkle('example.test');
  assert.equal(await metin('#ssl-durum'), 'yok');
  const y = await sslAl('example.test');
  assert.equal(y.status(), 200);
  assert.equal(await metin('.alert-success'), 'SSL açıldı: example.test, www.example.test.');
  assert.equal(await metin('#ssl-durum'), 'geçerli');
  assert.equal(await sayfa.locator('#ssl form').count(), 0, 'kapsanan sitede SSL al düğmesi olmaz');
  assert.equal(await sayfa.locator('#siteyi-ac').getAttribute('href'),
    `https://example.test:${process.env.KUM_HTTPS_PORT}/`);
  assert.deepEqual(denetimler('ssl_alindi'), ['example.test: SSL açıldı: example.test, www.example.test.']);
  assert.ok(tokenYok());
  assert.match(https('example.test'), /example\.test hazır/);
  assert.match(https('www.example.test'), /example\.test hazır/);
  const metinCert = execFileSync('openssl', ['x509', '-in', '/etc/letsencrypt/live/example.test/cert.pem',
    '-noout', '-text']).toString();
  assert.match(metinCert, /id-ecPublicKey/);
  assert.match(metinCert, /DNS:example\.test, DNS:www\.example\.test/);
});

test('çözülmeyen www adı sertifikaya girmez; hiçbir ad ulaşmazsa certbot çalışmaz', opts, async () => {
  hosts('kismi.test');
  await siteEkle('kismi.test');
  let y = await sslAl('kismi.test');
  assert.equal(y.status(), 200);
  assert.equal(await metin('.alert-success'),
    'SSL açıldı: kismi.test. Sertifikaya eklenemeyenler (DNS bu sunucuyu göstermiyor): ' +
    "www.kismi.test: DNS kaydı yok. DNS düzelince tekrar SSL al'a basın.");
  assert.equal(await metin('#ssl-durum'), 'kısmi');
  assert.ok(tokenYok());

  await siteEkle('hicbiri.test');
  const gunlukler = readdirSync('/var/log/letsencrypt').length;
  y = await sslAl('hicbiri.test');
  assert.equal(y.status(), 502);
  assert.equal(await metin('.alert-error'),
    "SSL sertifikası alınamadı: hiçbir ad bu sunucuya ulaşmıyor; DNS A kayıtları sunucu IP'sini göstermeli " +
    '(hicbiri.test: DNS kaydı yok; www.hicbiri.test: DNS kaydı yok)');
  assert.equal(readdirSync('/var/log/letsencrypt').length, gunlukler, 'certbot çalışmamalı');
  assert.ok(tokenYok());
});

test('certbot hatası: 502, certbot satırları, ssl_hata kaydı, sunucu bloğu değişmez', opts, async () => {
  hosts('hata.test', 'www.hata.test');
  await siteEkle('hata.test');
  const blok = readFileSync('/etc/nginx/panel/sites/hata.test.conf', 'utf8');
  execFileSync('systemctl', ['stop', 'pebble.service']);
  let y;
  try {
    y = await sslAl('hata.test');
  } finally {
    // pebble back: a new issuing CA, and certbot's old account is unknown to it.
    execFileSync('systemctl', ['start', 'pebble.service']);
    for (let i = 0; i < 100; i++) {
      try {
        execFileSync('curl', ['-fsS', '--cacert', `${process.env.KUM_PEBBLE}/ca.pem`, '-o', '/dev/null',
          process.env.KUM_PEBBLE_ADRES], { stdio: 'ignore' });
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    execFileSync('curl', ['-fsS', '--cacert', `${process.env.KUM_PEBBLE}/ca.pem`, '-o',
      `${process.env.KUM_PEBBLE}/kok.pem`, `${process.env.KUM_PEBBLE_YONETIM}/roots/0`]);
    rmSync('/etc/letsencrypt/accounts', { recursive: true, force: true });
  }
  assert.equal(y.status(), 502);
  const hata = await metin('.alert-error');
  assert.ok(hata.startsWith("SSL sertifikası alınamadı: Let's Encrypt sertifika vermedi: "), hata);
  assert.ok(hata.length > "SSL sertifikası alınamadı: Let's Encrypt sertifika vermedi: ".length, hata);
  const kayit = denetimler('ssl_hata').find((d) => d.startsWith('hata.test: '));
  assert.equal(kayit, `hata.test: ${hata.slice('SSL sertifikası alınamadı: '.length)}`);
  assert.equal(readFileSync('/etc/nginx/panel/sites/hata.test.conf', 'utf8'), blok);
  assert.ok(!existsSync('/etc/letsencrypt/live/hata.test'));
  assert.ok(tokenYok());
});

test('SSL sayfası: geçerli, kısmi, az kalan, süresi dolan ve sertifikasız siteler', opts, async () => {
  for (const d of ['az.test', 'bitti.test']) await siteEkle(d);
  elleSertifika('az.test', 10.5);
  elleSertifika('bitti.test', -3);
  const y = await sayfa.goto(ADRES + '/ssl');
  assert.equal(y.status(), 200);
  const durum = async (d) => metin(`tr[data-site="${d}"] td:nth-child(2) .badge`);
  assert.equal(await durum('example.test'), 'geçerli');
  assert.equal(await durum('kismi.test'), 'kısmi');
  assert.equal(await durum('az.test'), '10 gün kaldı');
  assert.equal(await durum('bitti.test'), 'süresi doldu');
  assert.equal(await durum('hicbiri.test'), 'yok');
  assert.equal(await durum('hata.test'), 'yok');
  const kismi = sayfa.locator('tr[data-site="kismi.test"]');
  assert.equal(await kismi.locator('code[title="Sertifikada yok"]').innerText(), 'www.kismi.test');
  assert.equal(await kismi.locator('form button').count(), 1);
  assert.equal(await sayfa.locator('tr[data-site="example.test"] form').count(), 0);

  // The page's button asks for the certificate too.
  const [s] = await Promise.all([
    sayfa.waitForNavigation({ timeout: 120000 }),
    sayfa.click('tr[data-site="hata.test"] form button'),
  ]);
  assert.equal(s.status(), 200);
  assert.equal(await metin('.alert-success'), 'SSL açıldı: hata.test, www.hata.test.');
});

test('site silinince sertifikası certbot delete ile gider', opts, async () => {
  const id = siteler['example.test'];
  assert.ok(existsSync('/etc/letsencrypt/renewal/example.test.conf'));
  await sayfa.goto(`${ADRES}/siteler/${id}/sil`);
  await sayfa.fill('input[name=onay]', 'example.test');
  await Promise.all([sayfa.waitForNavigation(), sayfa.click(`form[action="/siteler/${id}/sil"] button[type=submit]`)]);
  assert.equal(sayfa.url(), ADRES + '/siteler?ok=site_silindi');
  assert.ok(!existsSync('/etc/letsencrypt/renewal/example.test.conf'));
  assert.ok(!existsSync('/etc/letsencrypt/live/example.test'));
});

test('ajan durunca SSL sayfası açılır, her site "yok"', opts, async () => {
  process.kill(Number(process.env.AJAN_PID), 'SIGTERM');
  for (let i = 0; i < 50 && existsSync('/run/norvik-ajan/ajan.sock'); i++) await new Promise((r) => setTimeout(r, 100));
  try {
    const y = await sayfa.goto(ADRES + '/ssl');
    assert.equal(y.status(), 200);
    const rozetler = await sayfa.locator('tr[data-site] td:nth-child(2) .badge').allInnerTexts();
    assert.ok(rozetler.length >= 5, rozetler.join(','));
    assert.deepEqual([...new Set(rozetler.map((r) => r.trim()))], ['yok']);
  } finally {
    await kapat();
  }
});
