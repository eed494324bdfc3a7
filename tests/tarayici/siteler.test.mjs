// Sites end to end in a real browser against the real agent in the sandbox:
// sign in, add example.test and see nginx and PHP-FPM serve it, the refusals
// of the add form, the lookups that must answer 404, deletion with the typed
// domain, and the site page while the agent is down. Runs only from
// scripts/test.d/50-siteler.sh (SITELER_KUM=1).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };

let ctx, kapat, sayfa;
let siteId = 0;

function sql(sorgu, ...args) {
  const py = 'import json, sqlite3, sys; c = sqlite3.connect(sys.argv[1]); ' +
    'print(json.dumps(c.execute(sys.argv[2], sys.argv[3:]).fetchall()))';
  return JSON.parse(execFileSync('python3', ['-c', py, process.env.PANEL_DB, sorgu, ...args.map(String)]).toString());
}

function denetimler(islem) {
  return sql('SELECT detail FROM audit_log WHERE action = ? ORDER BY id', islem).map((r) => r[0]);
}

// Posts the add form; returns the final navigation's answer.
async function siteEkle(domain, php) {
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', domain);
  if (php) {
    await sayfa.evaluate((v) => {
      const s = document.querySelector('#site-ekle select[name=php]');
      if (![...s.options].some((o) => o.value === v)) s.add(new Option('PHP ' + v, v));
      s.value = v;
    }, php);
  }
  const [y] = await Promise.all([sayfa.waitForNavigation(), sayfa.click('#site-ekle button[type=submit]')]);
  return y;
}

async function hataMetni() {
  return (await sayfa.locator('.alert-error').first().innerText()).trim();
}

test('giriş ve 2FA, example.test eklenir ve sunulur', opts, async () => {
  ({ ctx, kapat } = await tarayici('198.51.100.60'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);

  const y = await siteEkle('example.test', '8.2');
  const post = y.request().redirectedFrom();
  assert.ok(post, 'ekleme bir yönlendirmeyle bitmeli');
  assert.equal(post.method(), 'POST');
  assert.equal((await post.response()).status(), 303);
  const m = /\/siteler\/(\d+)\?eklendi=1$/.exec(sayfa.url());
  assert.ok(m, sayfa.url());
  siteId = Number(m[1]);
  assert.equal(y.status(), 200);
  assert.equal(
    (await sayfa.locator('.alert-success').innerText()).trim(),
    'example.test eklendi. Sıradaki adımlar: veritabanı oluşturun, SFTP ile dosyalarınızı yükleyin.',
  );
  assert.equal((await sayfa.locator('#site-durum').innerText()).trim(), 'aktif');

  // What the agent made on the (sandboxed) server.
  const user = `site${siteId}`;
  execFileSync('id', [user]);
  for (const yol of ['/srv/sites/example.test/public', '/srv/sites/example.test/logs', '/srv/sites/example.test/tmp'])
    assert.ok(statSync(yol).isDirectory(), yol);
  assert.ok(existsSync(`/etc/norvik-php/${user}.conf`), 'havuz');
  assert.ok(existsSync(`/etc/systemd/system/norvik-php-${user}.service`), 'PHP servisi');
  assert.ok(existsSync(`/etc/systemd/system/norvik-${user}.slice`), 'dilim');
  assert.ok(existsSync('/etc/nginx/panel/sites/example.test.conf'), 'sunucu bloğu');

  // nginx hands the first page to the site's PHP-FPM.
  const govde = execFileSync('curl', ['-sS', '--max-time', '20', '-H', 'Host: example.test',
    `http://127.0.0.1:${process.env.KUM_HTTP_PORT}/`]).toString();
  assert.match(govde, /example\.test hazır/);
  assert.match(govde, /PHP sürümü: <b>8\.2\./);
  assert.ok(govde.includes(`<b>${user}</b>`), 'PHP sitenin kullanıcısıyla çalışır');

  // The site page offers the site's own address on the sandbox's port.
  assert.equal(await sayfa.locator('#siteyi-ac').getAttribute('href'),
    `http://example.test:${process.env.KUM_HTTP_PORT}/`);
});

test('liste siteyi gösterir; tekrar, geçersiz domain ve kurulu olmayan PHP reddedilir', opts, async () => {
  await sayfa.goto(ADRES + '/siteler');
  const satir = sayfa.locator('tr.site-satir[data-domain="example.test"]');
  assert.equal(await satir.count(), 1);
  assert.equal((await satir.locator('.durum').innerText()).trim(), 'aktif');
  assert.equal(await sayfa.locator('tr.site-satir[data-domain="baska-hesap.test"]').count(), 0);

  const durumlar = [
    ['example.test', '8.2', 'example.test panelde zaten var (site veya alt alan adı olarak).'],
    ['HTTPS://WWW.Example.TEST/yol', '8.2', 'example.test panelde zaten var (site veya alt alan adı olarak).'],
    ['ex_ample.test', '8.2',
      'Geçersiz domain. Örnek: ornek.com.tr (Türkçe karakterli domainleri xn-- ile başlayan biçimde yazın).'],
    ['yeni.test', '7.4', 'Seçilen PHP sürümü sunucuda kurulu değil.'],
  ];
  const once = sql('SELECT COUNT(*) FROM sites')[0][0];
  for (const [domain, php, metin] of durumlar) {
    const y = await siteEkle(domain, php);
    assert.equal(y.status(), 400, domain);
    assert.equal(await hataMetni(), metin, domain);
  }
  assert.equal(sql('SELECT COUNT(*) FROM sites')[0][0], once, 'hiçbir satır kalmaz');
  assert.equal(sql("SELECT COUNT(*) FROM sites WHERE domain = 'yeni.test'")[0][0], 0);
});

test('olmayan, sayı olmayan ve başka hesabın sitesi 404', opts, async () => {
  for (const yol of ['/siteler/999', '/siteler/12a', `/siteler/${process.env.BASKA_SITE_ID}`,
    `/siteler/${process.env.BASKA_SITE_ID}/sil`]) {
    const y = await sayfa.goto(ADRES + yol);
    assert.equal(y.status(), 404, yol);
    assert.equal((await y.text()).trim(), '404 page not found', yol);
  }
});

test('yanlış onayla silinmez, doğru onayla klasör /srv/silinen altına taşınır', opts, async () => {
  // A second site stays for the agent-down check below.
  const y2 = await siteEkle('ikinci.test', '8.2');
  assert.equal(y2.status(), 200);

  await sayfa.goto(`${ADRES}/siteler/${siteId}/sil`);
  await sayfa.fill('input[name=onay]', 'example.tes');
  const sil = `form[action="/siteler/${siteId}/sil"] button[type=submit]`;
  let [y] = await Promise.all([sayfa.waitForNavigation(), sayfa.click(sil)]);
  assert.equal(y.status(), 400);
  assert.equal(await hataMetni(), 'Onay için domain adını aynen yazın.');
  assert.ok(statSync('/srv/sites/example.test/public').isDirectory());

  await sayfa.fill('input[name=onay]', '  WWW.Example.Test ');
  [y] = await Promise.all([sayfa.waitForNavigation(), sayfa.click(sil)]);
  assert.equal((await y.request().redirectedFrom().response()).status(), 303);
  assert.equal(sayfa.url(), ADRES + '/siteler?ok=site_silindi');
  assert.equal(
    (await sayfa.locator('.alert-success').innerText()).trim(),
    'Site silindi. Dosyaları ve veritabanı yedekleri sunucuda /srv/silinen klasöründe saklanıyor.',
  );
  assert.ok(!existsSync('/srv/sites/example.test'), 'klasör yerinde kalmamalı');
  const tasinan = readdirSync('/srv/silinen').filter((a) => /^example\.test-\d{8}-\d{6}$/.test(a));
  assert.equal(tasinan.length, 1, readdirSync('/srv/silinen').join(' '));
  assert.ok(existsSync(`/srv/silinen/${tasinan[0]}/public/index.php`));
  assert.equal(sql('SELECT COUNT(*) FROM sites WHERE id = ?', siteId)[0][0], 0);
  assert.ok(!existsSync('/etc/nginx/panel/sites/example.test.conf'));
  assert.deepEqual(denetimler('site_eklendi'), ['example.test', 'ikinci.test']);
  assert.deepEqual(denetimler('site_silindi'), ['example.test']);
  assert.equal(await sayfa.locator('tr.site-satir[data-domain="example.test"]').count(), 0);
});

test('ajan durunca site sayfası yine açılır, ajanın hatasını gösterir', opts, async () => {
  const id = sql("SELECT id FROM sites WHERE domain = 'ikinci.test'")[0][0];
  process.kill(Number(process.env.AJAN_PID), 'SIGTERM');
  for (let i = 0; i < 50 && existsSync('/run/norvik-ajan/ajan.sock'); i++) await new Promise((r) => setTimeout(r, 100));
  try {
    const y = await sayfa.goto(`${ADRES}/siteler/${id}`);
    assert.equal(y.status(), 200);
    const icerik = await sayfa.content();
    assert.ok(icerik.includes('Yedek bilgisi alınamadı.'));
    assert.ok(icerik.includes('Kullanım bilgisi alınamadı: sunucu ajanına ulaşılamıyor.'));
    assert.equal((await sayfa.locator('#ssl-durum').innerText()).trim(), 'yok');
    assert.equal(await sayfa.locator('#siteyi-ac').count(), 0);

    const l = await sayfa.goto(ADRES + '/siteler');
    assert.equal(l.status(), 200);
    assert.match((await sayfa.locator('#ajan-hata').innerText()).trim(),
      /^Sunucu ajanına ulaşılamıyor \(.+\)\. Site eklenip silinemez\.$/);
    assert.equal(await sayfa.locator('#site-ekle').count(), 0);
  } finally {
    await kapat();
  }
});
