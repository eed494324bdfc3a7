// DNS through Cloudflare end to end in a real browser: the unchanged panel
// reaches the Cloudflare stand-in over verified HTTPS under the API's own host
// name, the public resolver is a dnsmasq on its built-in address, and the
// automatic certificate task gets a real certificate from pebble.
// Runs only from scripts/test.d/57-dns.sh.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, readFileSync } from 'node:fs';
import { ADRES, panelSQL, sayfadanPost as sayfaPost, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1' && !!process.env.SAHTE_CF && !!process.env.KUM_PEBBLE;
const opts = { skip: KUM ? false : 'yalnız 57-dns.sh içinde (kum, pebble, Cloudflare yerine geçen)' };
const IP = process.env.KUM_SUNUCU_IP;

const IYI = 'kum-iyi-anahtar-0123456789abcdef';
const REDDEDILEN = 'kum-reddedilen-anahtar-012345678';
const BOLGESIZ = 'kum-bolgesiz-anahtar-0123456789a';
const TUM_ANAHTARLAR = [IYI, REDDEDILEN, BOLGESIZ];

let ctx, kapat, sayfa;
const govdeler = [];
const siteler = {};

const sql = panelSQL();
const denetimler = (islem) => sql('SELECT detail FROM audit_log WHERE action = ? ORDER BY id', islem).map((r) => r[0]);

async function cf(yontem, yol, govde) {
  const y = await fetch(process.env.SAHTE_CF + yol, { method: yontem, body: govde ? JSON.stringify(govde) : undefined });
  return y.json();
}
const cfGunluk = () => cf('GET', '/_sahte/gunluk');
const cfGunlukSil = () => cf('DELETE', '/_sahte/gunluk');

// The name resolves to the server for the agent (/etc/hosts) and for the
// panel's public resolver (dnsmasq's hosts folder).
function buraya(...adlar) {
  const satir = `${IP} ${adlar.join(' ')}\n`;
  appendFileSync('/etc/hosts', satir);
  appendFileSync(process.env.KUM_DNS_HOSTS, satir);
}

async function metin(secici) {
  return (await sayfa.locator(secici).first().innerText()).trim();
}

async function gonder(tikla, secici) {
  const [y] = await Promise.all([sayfa.waitForNavigation({ timeout: 120000 }), sayfa.click(secici)]);
  return y;
}

const sayfadanPost = (yol, alanlar) => sayfaPost(sayfa, yol, alanlar);

test('DNS sayfası: anahtar denetimleri, bölgeler, silme', opts, async () => {
  await cf('POST', '/_sahte/durum', {
    tokens: { [IYI]: {}, [REDDEDILEN]: { verify: 'red', zones: false }, [BOLGESIZ]: { zones: false } },
    accounts: [{ id: 'hesap1' }],
    zones: [
      { id: 'z1', name: 'example.test', status: 'active', name_servers: ['ada.ns.cloudflare.com', 'bob.ns.cloudflare.com'] },
      { id: 'z2', name: 'bekleyen.test', status: 'pending', name_servers: ['cem.ns.cloudflare.com'] },
    ],
    records: {
      z1: [{ id: 'isaret', type: 'TXT', name: 'example.test', content: '"<b>kalin</b> & <i>x</i>"', ttl: 1 },
        { id: 'baskasi', type: 'A', name: 'shop.example.test', content: '198.51.100.9', ttl: 1 }],
      z2: [],
    },
  });
  ({ ctx, kapat } = await tarayici('198.51.100.80'));
  sayfa = await ctx.newPage();
  sayfa.on('dialog', (d) => d.accept());
  sayfa.on('response', async (y) => {
    try { govdeler.push(await y.text()); } catch { /* redirects have no body */ }
  });
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);

  await sayfa.goto(ADRES + '/dns');
  assert.match(await metin('#cf-bagla h2'), /Cloudflare'i bağlayın/);
  const durumlar = [
    ['k'.repeat(19), 'Anahtar geçersiz görünüyor; Cloudflare\'de oluşturulan API Token\'ı aynen yapıştırın.', false],
    ['abcdefghij klmnopqrstuvwxyz', 'Anahtar geçersiz görünüyor; Cloudflare\'de oluşturulan API Token\'ı aynen yapıştırın.', false],
    [REDDEDILEN, 'Anahtar doğrulanamadı: Cloudflare: Invalid API Token (1000)', true],
    [BOLGESIZ, 'Anahtar geçerli ama bölgeleri okuyamıyor (izinleri kontrol edin): Cloudflare: Authentication error (10000)', true],
  ];
  for (const [anahtar, beklenen, api] of durumlar) {
    await cfGunlukSil();
    await sayfa.fill('#cf-bagla input[name=anahtar]', anahtar);
    const y = await gonder(null, '#cf-bagla button[type=submit]');
    assert.equal(y.status(), 400, anahtar);
    assert.equal(await metin('.alert-error'), beklenen);
    assert.equal((await cfGunluk()).length > 0, api, anahtar);
  }
  assert.deepEqual(denetimler('cloudflare_anahtar_hata'), ['Cloudflare: Invalid API Token (1000)']);
  assert.equal(sql("SELECT COUNT(*) FROM settings WHERE key = 'cloudflare_token'")[0][0], 0);

  // A token pasted with a leading space and a trailing line feed (a form
  // field would drop the line feed, so the page posts it itself).
  await cfGunlukSil();
  const y = await sayfadanPost('/dns/anahtar', { anahtar: ` ${IYI}\n` });
  assert.equal(y.status, 200);
  await sayfa.goto(ADRES + '/dns');
  assert.equal(await metin('#cf-durum'), 'bağlı');
  assert.equal(await metin('#cf-sayi'), '2');
  assert.match(await metin('tr[data-bolge="example.test"]'), /etkin\s+ada\.ns\.cloudflare\.com, bob\.ns\.cloudflare\.com/);
  assert.match(await metin('tr[data-bolge="bekleyen.test"]'), /bekliyor\s+cem\.ns\.cloudflare\.com/);
  assert.equal(await sayfa.locator('input[name=anahtar]').inputValue(), '');
  assert.equal(sql("SELECT value FROM settings WHERE key = 'cloudflare_token'")[0][0], IYI);
  assert.deepEqual(denetimler('cloudflare_anahtar_kaydedildi'), ['']);
  // The bearer header carried it, exactly.
  const g = await cfGunluk();
  assert.ok(g.every((k) => k.headers.Authorization === `Bearer ${IYI}`));
});

test('Site sayfası: DNS kartı, çevirme, yeni bölge, kayıt silme, site eklerken DNS', opts, async () => {
  // A site made with the DNS box clear: nothing is written.
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', 'example.test');
  await sayfa.selectOption('#site-ekle select[name=php]', '8.2');
  assert.ok(await sayfa.locator('#site-ekle input[name=dns]').isChecked());
  await sayfa.uncheck('#site-ekle input[name=dns]');
  await cfGunlukSil();
  await gonder(null, '#site-ekle button[type=submit]');
  const m = /\/siteler\/(\d+)\?eklendi=1$/.exec(sayfa.url());
  assert.ok(m, sayfa.url());
  siteler['example.test'] = Number(m[1]);
  assert.deepEqual((await cfGunluk()).filter((k) => k.method !== 'GET'), []);

  // Two subdomains (rows as the subdomain pages leave them), then the card
  // points all four names.
  // Another account's site under the domain: its record is not this site's.
  sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (2, 'shop.example.test', 'askida', '8.2')");
  for (const ad of ['b', 'a']) sql('INSERT INTO site_subdomains (site_id, name) VALUES (?, ?)', siteler['example.test'], ad);
  await sayfa.goto(`${ADRES}/siteler/${siteler['example.test']}#dns`);
  assert.equal(await metin('#dns-durum'), 'başka yeri gösteriyor');
  // Markup in a record shows as text.
  assert.equal(await sayfa.locator('#dns-tum b').count(), 0);
  assert.match(await sayfa.locator('#dns-tum').textContent(), /<b>kalin<\/b> & <i>x<\/i>/);
  assert.doesNotMatch(await sayfa.locator('#dns-tum').textContent(), /shop/);

  buraya('example.test', 'www.example.test', 'a.example.test', 'b.example.test');
  await cfGunlukSil();
  const y = await gonder(null, '#dns button:has-text("DNS\'i bu sunucuya çevir")');
  assert.equal(y.status(), 200);
  const sirali = (await cfGunluk()).filter((k) => k.method === 'POST').map((k) => JSON.parse(k.body).name);
  assert.deepEqual(sirali, ['example.test', 'www.example.test', 'a.example.test', 'b.example.test']);
  const satirlar = ['example.test', 'www.example.test', 'a.example.test', 'b.example.test']
    .map((a) => `${a} A → ${IP} eklendi`).join('; ');
  assert.equal(await metin('.alert-success'),
    `DNS güncellendi: ${satirlar}. SSL sertifikası DNS yayılınca kendiliğinden alınır.`);
  assert.equal(await metin('#dns-durum'), 'bu sunucuda');
  assert.equal(await sayfa.locator('#dns button:has-text("DNS\'i bu sunucuya çevir")').count(), 0);
  assert.deepEqual(denetimler('dns_yonlendirildi'), [`example.test: ${satirlar}`]);
  const tekrar = await sayfadanPost(`/siteler/${siteler['example.test']}/dns`, {});
  assert.match(tekrar.body, /DNS güncel, değişiklik gerekmedi\./);

  // Another site's record is not this site's to delete.
  await cfGunlukSil();
  const sil = await sayfadanPost(`/siteler/${siteler['example.test']}/dns/kayit-sil`, { kayit_id: 'baskasi' });
  assert.equal(sil.status, 404);
  assert.equal(sil.body, '404 page not found\n');
  assert.ok((await cfGunluk()).every((k) => k.method !== 'DELETE'));

  // A domain without a zone: the zone of its apex, the name servers in the message.
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', 'yeni.test');
  await sayfa.selectOption('#site-ekle select[name=php]', '8.2');
  await sayfa.uncheck('#site-ekle input[name=dns]');
  await gonder(null, '#site-ekle button[type=submit]');
  assert.match(await metin('#dns-bolge-yok'), /Cloudflare'de değil/);
  await gonder(null, '#dns button:has-text("DNS\'i bu sunucuya çevir")');
  assert.match(await metin('.alert-success'),
    /yeni\.test Cloudflare'e eklendi\. Alan adı sağlayıcınızın panelinde ad sunucularını şunlar yapın: ada\.ns\.cloudflare\.com, bob\.ns\.cloudflare\.com\./);

  // Creation with the box ticked points the new site's names.
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', 'kutulu.test');
  await sayfa.selectOption('#site-ekle select[name=php]', '8.2');
  await cfGunlukSil();
  await gonder(null, '#site-ekle button[type=submit]');
  assert.match(sayfa.url(), /\?eklendi=1&dns=tamam$/);
  const kutulu = (await cfGunluk()).filter((k) => k.method === 'POST' && k.path.endsWith('/dns_records'))
    .map((k) => JSON.parse(k.body));
  assert.deepEqual(kutulu.map((k) => [k.type, k.name, k.content, k.proxied]),
    [['A', 'kutulu.test', IP, false], ['A', 'www.kutulu.test', IP, false]]);

  // With Cloudflare failing the site is still created.
  await cf('POST', '/_sahte/hata', { yol: '/', tur: '502' });
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', 'bozuk.test');
  await sayfa.selectOption('#site-ekle select[name=php]', '8.2');
  await gonder(null, '#site-ekle button[type=submit]');
  assert.match(sayfa.url(), /\?eklendi=1&dns=hata$/);
  assert.match(await metin('.alert-success'), /DNS güncellenemedi \(ayrıntı İşlem Kayıtları'nda\)/);
  assert.deepEqual(denetimler('dns_hata'), ['bozuk.test: Cloudflare cevabı okunamadı (HTTP 502)']);
  await cf('DELETE', '/_sahte/hata');
});

test('Otomatik sertifika: çevrilen adlar bir geçişte pebble sertifikası alır', opts, async () => {
  // The card's pointing woke the task; after its pause one pass asks the agent.
  let satirlar = [];
  for (let i = 0; i < 120 && satirlar.length === 0; i++) {
    await new Promise((c) => setTimeout(c, 1000));
    satirlar = denetimler('ssl_otomatik').filter((d) => d.startsWith('example.test: '));
  }
  assert.equal(satirlar.length, 1, JSON.stringify(denetimler('ssl_otomatik_hata')));
  assert.match(satirlar[0], /^example\.test: SSL açıldı: /);
  const html = execFileSync('curl', ['-sS', '--max-time', '20', '--cacert', `${process.env.KUM_PEBBLE}/kok.pem`,
    `https://example.test:${process.env.KUM_HTTPS_PORT}/`]).toString();
  assert.ok(html.length > 0);
  // The names that do not resolve here were not asked for.
  assert.ok(denetimler('ssl_otomatik').every((d) => d.startsWith('example.test: ')));
});

// The query lines dnsmasq logged after a given length of its log.
function sorgular(dosya, bas = 0) {
  return readFileSync(dosya, 'utf8').slice(bas).split('\n').filter((s) => / query\[/.test(s));
}
const gunlukBoyu = (dosya) => readFileSync(dosya, 'utf8').length;
const bekle = (ms) => new Promise((c) => setTimeout(c, ms));
// An audit detail as stored: at most 256 code points, the last one "…".
const kesik = (s) => ([...s].length <= 256 ? s : [...s].slice(0, 255).join('') + '…');

const ESKI = [
  'A a.example.test', ...Array(12).fill('TXT autoconfig.example.test'), 'TXT default._domainkey.example.test',
  'A example.test', 'MX example.test', 'TXT example.test', 'TXT example.test', 'A ftp.example.test',
  'A mail.example.test', 'CNAME smtp.example.test', 'A www.example.test',
];

test('Cloudflare\'e al: kayıtlar eski sunucudan, ad sunucusu genel çözücüden', opts, async () => {
  await cf('POST', '/_sahte/durum', { tokens: { [IYI]: {} }, accounts: [{ id: 'hesap1' }], zones: [], records: {} });
  sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('cloudflare_token', ?)", IYI);
  const id = siteler['example.test'];
  const genelBas = gunlukBoyu(process.env.KUM_DNS_GUNLUK);
  const eskiBas = gunlukBoyu(process.env.KUM_ESKI_DNS_GUNLUK);
  await sayfa.goto(`${ADRES}/siteler/${id}#dns`);
  const y = await gonder(null, '#dns button:has-text("Cloudflare\'e al")');
  assert.equal(y.status(), 200);
  assert.equal(await metin('.alert-success'),
    `example.test Cloudflare'e eklendi ve şu anki ${ESKI.length} kaydı kopyalandı: ${ESKI.join(', ')}. Hiçbir kayıt ` +
    'değişmedi; site ve posta eski sunucuda çalışmaya devam eder. Şimdi alan adı sağlayıcınızın panelinde ad ' +
    'sunucularını şunlar yapın: ada.ns.cloudflare.com, bob.ns.cloudflare.com.');
  assert.deepEqual(denetimler('dns_bolge_aktarildi'), [kesik(`example.test: ${ESKI.join('; ')}`)]);

  const d = await cf('GET', '/_sahte/durum');
  assert.deepEqual(d.zones.map((z) => z.name), ['example.test']);
  const kayitlar = d.records[d.zones[0].id];
  const ozet = kayitlar.filter((k) => k.name !== 'autoconfig.example.test')
    .map((k) => `${k.type} ${k.name} ${k.content}${k.priority ? ' ' + k.priority : ''}`).sort();
  assert.deepEqual(ozet, [
    'A a.example.test 198.51.100.20', 'A example.test 198.51.100.20', 'A ftp.example.test 198.51.100.20',
    'A mail.example.test 198.51.100.21', 'A www.example.test 198.51.100.20',
    'CNAME smtp.example.test mail.example.test', 'MX example.test mail.example.test 10',
    `TXT default._domainkey.example.test "v=DKIM1; k=rsa; p=${'A'.repeat(200)}${'B'.repeat(37)}" "${'B'.repeat(63)}"`,
    'TXT example.test "dogrulama=abc123"', 'TXT example.test "v=spf1 a mx ~all"',
  ]);
  // The 3 KB set came whole (over TCP); nothing of the public resolver's data.
  const buyuk = kayitlar.filter((k) => k.name === 'autoconfig.example.test').map((k) => k.content);
  assert.deepEqual(buyuk, [...'abcdefghijkl'].map((h) => `"${h.repeat(250)}"`));
  assert.ok(!JSON.stringify(kayitlar).includes('203.0.113.50'));
  assert.ok(!JSON.stringify(kayitlar).includes('genel-cozucu'));
  assert.ok(!JSON.stringify(kayitlar).includes(IP), 'hiçbir ad çevrilmedi');

  await bekle(300);
  const genel = sorgular(process.env.KUM_DNS_GUNLUK, genelBas);
  const eski = sorgular(process.env.KUM_ESKI_DNS_GUNLUK, eskiBas);
  assert.ok(genel.some((s) => /query\[NS\] example\.test /.test(s)), genel.join('\n'));
  assert.ok(genel.some((s) => /query\[A\] ns1\.old\.test /.test(s)), genel.join('\n'));
  assert.ok(!genel.some((s) => /query\[(TXT|CNAME|MX)\]/.test(s)), genel.join('\n'));
  assert.ok(eski.some((s) => /query\[CNAME\] smtp\.example\.test /.test(s)));
  assert.ok(eski.some((s) => /query\[MX\] example\.test /.test(s)));
  assert.ok(eski.some((s) => /query\[A\] a\.example\.test /.test(s)), 'alt alan adı da soruldu');

  // The zone is still pending, so a repeat asks the old server again to copy
  // what a copy that stopped half way left out; here nothing is missing.
  const once = (await cf('GET', '/_sahte/durum')).records[d.zones[0].id].length;
  const e2 = gunlukBoyu(process.env.KUM_ESKI_DNS_GUNLUK);
  const tekrar = await sayfadanPost(`/siteler/${id}/dns/bolge`, {});
  assert.equal(tekrar.status, 200);
  assert.match(tekrar.body, /example\.test zaten Cloudflare&#39;de\.|example\.test zaten Cloudflare&apos;de\./);
  await bekle(300);
  assert.ok(sorgular(process.env.KUM_ESKI_DNS_GUNLUK, e2).length > 0);
  assert.equal((await cf('GET', '/_sahte/durum')).records[d.zones[0].id].length, once);
  assert.equal(denetimler('dns_bolge_aktarildi').length, 1);
});

test('DNS kalıbı: plan sayfası yalnız okur, uygulama yalnız işaretli adayları siler', opts, async () => {
  const id = siteler['example.test'];
  const d = await cf('GET', '/_sahte/durum');
  const zid = d.zones[0].id;
  d.records[zid].push(
    { id: 'caa-baska', type: 'CAA', name: 'example.test', content: '0 issue "digicert.com"', ttl: 1 },
    { id: 'caa-le', type: 'CAA', name: 'example.test', content: '0 issue "letsencrypt.org"', ttl: 1 },
    { id: 'ns-alt', type: 'NS', name: 'alt.example.test', content: 'ns1.baska.test', ttl: 1 },
    { id: 'isaret', type: 'TXT', name: 'example.test', content: '"<b>kalin</b> & <i>x</i>"', ttl: 1 },
    { id: 'shop', type: 'A', name: 'shop.example.test', content: '198.51.100.9', ttl: 1 },
  );
  await cf('POST', '/_sahte/durum', d);
  const kimlik = (tur, ad) => d.records[zid].find((k) => k.type === tur && k.name === ad).id;

  await sayfa.goto(`${ADRES}/siteler/${id}#dns`);
  await gonder(null, '#dns a:has-text("Kalıbı uygula")');
  assert.equal(new URL(sayfa.url()).pathname, `/siteler/${id}/dns/kalip`);
  assert.equal(await metin('h1'), 'example.test: DNS kalıbı');
  const satir = (ad, tur = 'A') => sayfa.locator(`#kalip-olmali tr[data-ad="${ad}"][data-tur="${tur}"]`);
  assert.equal(await satir('example.test').getAttribute('data-durum'), 'duzeltilecek');
  assert.match(await satir('example.test').innerText(), /Şu an: A 198\.51\.100\.20\s+düzeltilecek/);
  assert.match(await satir('b.example.test').innerText(), /eklenecek/);
  assert.equal(await sayfa.locator('#kalip-olmali tr[data-tur="MX"]').count(), 0);
  assert.match(await metin('#kalip-postasiz'), /posta kayıtları \(MX, SPF, DKIM, DMARC\) kalıba alınmadı/);

  const aday = (kid) => sayfa.locator(`#kalip-sil tr[data-id="${kid}"]`);
  const secili = async (kid) => aday(kid).locator('input[name=sil]').isChecked();
  const neden = async (kid) => (await aday(kid).locator('td').last().innerText()).trim();
  const P = 'Posta bu sunucuda değil (panelde posta kutusu yok). Posta başka yerdeyse (Gmail, Yandex, eski sunucu) silmeyin.';
  const beklenen = [
    [kimlik('A', 'ftp.example.test'), true, 'Eski sunucudan kalma (198.51.100.20)'],
    ['caa-baska', true, 'Let\'s Encrypt\'e izin vermiyor; bu sunucu SSL sertifikası alamaz.'],
    [kimlik('A', 'mail.example.test'), false, P],
    [kimlik('CNAME', 'smtp.example.test'), false, P],
    [kimlik('MX', 'example.test'), false, P],
    [kimlik('TXT', 'default._domainkey.example.test'), false, P],
    ['ns-alt', false, 'Tanınmayan kayıt; emin değilseniz silmeyin.'],
    ['isaret', false, 'Doğrulama kaydı olabilir (Google, Facebook vb.); emin değilseniz silmeyin.'],
  ];
  for (const [kid, isaretli, n] of beklenen) {
    assert.equal(await secili(kid), isaretli, kid);
    assert.equal(await neden(kid), n, kid);
  }
  const korunan = await sayfa.locator('#kalip-korunan').innerText();
  assert.match(korunan, /Let's Encrypt'e izin veriyor/);
  assert.match(korunan, /Ayrı bir site: shop\.example\.test/);
  assert.equal(await aday('caa-le').count(), 0);
  assert.equal(await aday('shop').count(), 0);
  // Markup in a record is text.
  assert.equal(await sayfa.locator('#kalip-sil td b').count(), 0);
  assert.match(await aday('isaret').innerText(), /<b>kalin<\/b> & <i>x<\/i>/);
  assert.ok((await cfGunluk()).every((k) => k.method === 'GET'));

  // Apply with the boxes as they came.
  await cfGunlukSil();
  const y = await gonder(null, '#kalip-form button:has-text("Kalıbı uygula")');
  assert.equal(y.status(), 200);
  assert.equal(await metin('.alert-success'),
    'example.test DNS kalıbı uygulandı: 4 kayıt yazıldı/düzeltildi, 2 kayıt silindi. Ayrıntı İşlem Kayıtları\'nda.');
  const silinen = (await cfGunluk()).filter((k) => k.method === 'DELETE').map((k) => k.path.split('/').pop());
  assert.deepEqual(silinen, ['caa-baska', kimlik('A', 'ftp.example.test')]);
  assert.deepEqual(denetimler('dns_kalip_uygulandi'), [kesik('example.test: ' + [
    `example.test A 198.51.100.20 → ${IP}`, `www.example.test A 198.51.100.20 → ${IP}`,
    `a.example.test A 198.51.100.20 → ${IP}`, `b.example.test A → ${IP} eklendi`,
    'example.test CAA → 0 issue "digicert.com" silindi', 'ftp.example.test A → 198.51.100.20 silindi',
  ].join('; '))]);
  // A site without mail: its mail records stay as they were.
  const sonra = (await cf('GET', '/_sahte/durum')).records[zid];
  assert.ok(sonra.some((k) => k.type === 'MX' && k.content === 'mail.example.test'));
  assert.ok(sonra.some((k) => k.type === 'TXT' && k.content === '"v=spf1 a mx ~all"'));

  // A protected record's id posted by hand is not deleted.
  await cfGunlukSil();
  const el = await sayfadanPost(`/siteler/${id}/dns/kalip`, { sil: 'shop' });
  assert.equal(el.status, 200);
  assert.match(el.body, /example\.test DNS kayıtları zaten kalıba uygundu\./);
  assert.ok((await cfGunluk()).every((k) => k.method === 'GET'));
  assert.equal(denetimler('dns_kalip_uygulandi').at(-1), 'example.test: ');
});

test('Anahtar hiçbir yanıtta, kayıtta ya da günlükte yok; silince bağlayın kartı', opts, async () => {
  await sayfa.goto(ADRES + '/dns');
  const y = await gonder(null, '#cf-baglanti button:has-text("Anahtarı sil")');
  assert.equal(y.status(), 200);
  assert.equal(await metin('.alert-success'), 'Cloudflare anahtarı silindi. Panel DNS kayıtlarına artık dokunmaz.');
  assert.match(await metin('#cf-bagla h2'), /Cloudflare'i bağlayın/);
  assert.deepEqual(denetimler('cloudflare_anahtar_silindi'), ['']);
  const denetim = JSON.stringify(sql('SELECT action, detail FROM audit_log'));
  const gunluk = readFileSync(process.env.PANEL_GUNLUK, 'utf8');
  for (const t of TUM_ANAHTARLAR) {
    assert.ok(govdeler.every((g) => !g.includes(t)), 'yanıtta anahtar');
    assert.ok(!denetim.includes(t), 'işlem kaydında anahtar');
    assert.ok(!gunluk.includes(t), 'panel günlüğünde anahtar');
  }
  await kapat();
});
