// DNS through Cloudflare end to end in a real browser: the unchanged panel
// reaches the Cloudflare stand-in over verified HTTPS under the API's own host
// name, the public resolver is a dnsmasq on its built-in address, and the
// automatic certificate task gets a real certificate from pebble.
// Runs only from scripts/test.d/57-dns.sh.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, readFileSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris } from './yardimci.mjs';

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

function sql(sorgu, ...args) {
  const py = 'import json, sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ' +
    'r = c.execute(sys.argv[2], sys.argv[3:]).fetchall(); c.commit(); print(json.dumps(r))';
  return JSON.parse(execFileSync('python3', ['-c', py, process.env.PANEL_DB, sorgu, ...args.map(String)]).toString());
}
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

// A form post from inside the page (same origin, the session's csrf).
async function sayfadanPost(yol, alanlar) {
  return sayfa.evaluate(async ([yol, alanlar]) => {
    const csrf = document.querySelector('input[name=csrf]').value;
    const y = await fetch(yol, { method: 'POST', body: new URLSearchParams({ csrf, ...alanlar }), redirect: 'manual' });
    return { status: y.status, body: await y.text() };
  }, [yol, alanlar]);
}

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
