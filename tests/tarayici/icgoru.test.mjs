// Statistics and screenshots end to end in a real browser against the real
// agent in the sandbox: requests through the sandbox's nginx show up on the
// statistics pages, a site without traffic shows zeros, and "Ekran
// görüntüsünü yenile" on the site page takes a real picture of the site's
// front page with Debian's chromium behind the browser path of an installed
// server. Runs only from scripts/test.d/50-siteler.sh (SITELER_KUM=1).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { ADRES, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };

const ALAN = 'icgoru.test';
const BOS = 'sessiz-icgoru.test';
const TARAYICI = '/opt/chrome-headless-shell/chrome-headless-shell';
const MOZ = 'Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0';

let ctx, kapat, sayfa;
const idler = {};

async function siteEkle(domain) {
  await sayfa.goto(ADRES + '/siteler');
  await sayfa.fill('#site-ekle input[name=domain]', domain);
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#site-ekle button[type=submit]')]);
  const m = /\/siteler\/(\d+)\?eklendi=1$/.exec(sayfa.url());
  assert.ok(m, sayfa.url());
  return Number(m[1]);
}

function getir(host, yol, ua, ref) {
  const a = ['-sS', '-o', '/dev/null', '--max-time', '20', '-H', `Host: ${host}`, '-A', ua];
  if (ref) a.push('-e', ref);
  a.push(`http://127.0.0.1:${process.env.KUM_HTTP_PORT}${yol}`);
  execFileSync('curl', a);
}

async function metin(secici) {
  return (await sayfa.locator(secici).first().innerText()).trim();
}

test('istatistik sayfaları nginx kayıtlarını gösterir, trafiksiz site sıfırdır', opts, async () => {
  ({ ctx, kapat } = await tarayici('198.51.100.140'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);
  idler[ALAN] = await siteEkle(ALAN);
  idler[BOS] = await siteEkle(BOS);

  // The front page in one colour, written as the site user would upload it.
  const sayfaYolu = `/srv/sites/${ALAN}/public/index.php`;
  writeFileSync(sayfaYolu, '<!doctype html><html><body style="margin:0;background:#1e78c8">' +
    '<h1 style="color:#1e78c8">.</h1></body></html>\n');
  const { uid, gid } = statSync(`/srv/sites/${ALAN}/public`);
  chownSync(sayfaYolu, uid, gid);

  getir(ALAN, '/', MOZ, 'https://www.Arama.example:8443/q');
  getir(ALAN, '/?sayfa=2', MOZ);
  getir(ALAN, '/stil.css', MOZ);
  getir(`www.${ALAN}`, '/', MOZ);
  getir(ALAN, '/', 'Googlebot/2.1 (+http://www.google.com/bot.html)');

  let y = await sayfa.goto(`${ADRES}/siteler/${idler[ALAN]}/istatistik`);
  assert.equal(y.status(), 200);
  assert.equal(await sayfa.locator('#istatistik-hata').count(), 0, await sayfa.content());
  assert.equal(await metin('strong[data-istek]'), '5');
  assert.equal(await metin('[data-bot]'), '1');
  assert.equal(await metin('strong[data-ziyaretci]'), '1');
  const sayfalar = await metin('#istatistik-sayfalar');
  assert.match(sayfalar, /^\/\s+3/, sayfalar);
  assert.ok(!sayfalar.includes('/stil.css'), 'statik yol sayfa sayılmaz');
  assert.match(await metin('#istatistik-kaynaklar'), /arama\.example\s+1/);
  assert.match(await metin('#istatistik-durumlar'), /2xx/);

  // The overview lists both sites; the quiet one at zero, without an error.
  y = await sayfa.goto(`${ADRES}/istatistik`);
  assert.equal(y.status(), 200);
  assert.equal(await sayfa.locator('#istatistik-hata').count(), 0);
  const satir = (d) => sayfa.locator(`#istatistik-siteler tr[data-site="${d}"]`);
  assert.equal((await satir(ALAN).locator('td[data-istek]').innerText()).trim(), '5');
  assert.equal((await satir(BOS).locator('td[data-istek]').innerText()).trim(), '0');
  assert.equal(await satir(BOS).locator(`a[href="/siteler/${idler[BOS]}/istatistik"]`).count(), 2);

  for (const gun of [1, 7, 14]) {
    y = await sayfa.goto(`${ADRES}/siteler/${idler[BOS]}/istatistik?gun=${gun}`);
    assert.equal(y.status(), 200);
    assert.equal(await sayfa.locator('#istatistik-hata').count(), 0);
    assert.equal(await metin('strong[data-istek]'), '0');
    assert.equal(await metin('strong[data-ziyaretci]'), '0');
    assert.equal(await sayfa.locator('#istatistik-gunler tbody tr').count(), gun);
  }
});

test('"Ekran görüntüsünü yenile" sitenin gerçek ön sayfasını 480x300 JPEG yapar', opts, async () => {
  try {
    mkdirSync('/opt/chrome-headless-shell', { recursive: true });
    writeFileSync(TARAYICI, '#!/bin/sh\nexec /usr/bin/chromium --headless "$@"\n');
    chmodSync(TARAYICI, 0o755);

    const site = `${ADRES}/siteler/${idler[ALAN]}`;
    await sayfa.goto(site);
    assert.equal(await sayfa.locator('img.onizleme').count(), 0);
    const dugme = sayfa.locator('form[action$="/onizleme"] button', { hasText: 'Ekran görüntüsünü yenile' });
    const [y] = await Promise.all([sayfa.waitForNavigation({ timeout: 120000 }), dugme.click()]);
    assert.equal((await y.request().redirectedFrom().response()).status(), 303);
    assert.equal(y.status(), 200);
    assert.equal(await sayfa.locator('.alert-error').count(), 0, await sayfa.content());

    // The picture as the page shows it: its size and the page's colour.
    const img = sayfa.locator('img.onizleme');
    assert.equal(await img.count(), 1);
    await img.evaluate((e) => (e.complete ? null : new Promise((ok) => { e.onload = ok; e.onerror = ok; })));
    const olcu = await img.evaluate((e) => {
      const c = document.createElement('canvas');
      c.width = e.naturalWidth;
      c.height = e.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(e, 0, 0);
      return { en: e.naturalWidth, boy: e.naturalHeight, renk: [...g.getImageData(240, 150, 1, 1).data] };
    });
    assert.equal(olcu.en, 480);
    assert.equal(olcu.boy, 300);
    for (const [i, v] of [0x1e, 0x78, 0xc8].entries()) assert.ok(Math.abs(olcu.renk[i] - v) <= 8, String(olcu.renk));
    const resim = await sayfa.request.get(`${site}/onizleme.jpg`);
    assert.equal(resim.status(), 200);
    assert.equal(resim.headers()['content-type'], 'image/jpeg');
    const eski = await resim.body();

    // A browser that fails: the error on the page, the old picture unchanged.
    writeFileSync(TARAYICI, '#!/bin/sh\nexit 3\n');
    await sayfa.goto(site);
    await Promise.all([sayfa.waitForNavigation({ timeout: 120000 }), dugme.click()]);
    assert.match(await metin('.alert-error'), /^Önizleme alınamadı: /);
    assert.ok(Buffer.compare(await (await sayfa.request.get(`${site}/onizleme.jpg`)).body(), eski) === 0);
  } finally {
    rmSync('/opt/chrome-headless-shell', { recursive: true, force: true });
    await kapat();
  }
});
