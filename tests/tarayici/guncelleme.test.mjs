// The update page in a real browser against the installed agent and panel of
// the update sandbox, which run as units of the sandbox's service manager:
// "Şimdi denetle" shows the signed release, the button starts the update, and
// the page reloads itself through the panel's restart until the job reports
// that it is done. Run only by tests/ajan/guncelleme_kum (GUNCELLEME_KUM=1),
// with 1.0.3 published and 1.0.2 installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.GUNCELLEME_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız güncelleme kum sınamasından' };
const ADRES = process.env.PANEL_ADRES;

test('yeni sürüm denetlenir, güncelleme başlar ve panelin yeniden başlamasından sonra tamamlanır', opts, async () => {
  const { ctx, kapat } = await tarayici('127.0.0.1');
  try {
    const sayfa = await ctx.newPage();
    await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA, ADRES);
    await sayfa.goto(ADRES + '/guncelleme');
    assert.equal((await sayfa.locator('#kurulu').innerText()).trim(), '1.0.2');

    await Promise.all([sayfa.waitForURL('**/guncelleme?denetle=1'), sayfa.click('#denetle')]);
    const kart = sayfa.locator('#yeni-surum');
    assert.match(await kart.locator('h2').innerText(), /^Yeni sürüm: 1\.0\.3/);
    const metin = await kart.innerText();
    assert.match(metin, /Tarih\s+03\.11\.2026/);
    assert.match(metin, /İmza\s+doğrulandı/);
    assert.deepEqual((await kart.locator('ul.list li').allInnerTexts()).map((s) => s.trim()),
      ['Güncelleme sayfası', 'Daha hızlı yedek']);
    assert.match(await sayfa.locator('#son').locator('..').innerText(), /1\.0\.3\s*·\s*03\.11\.2026/);

    // Every page shown from here on, the page's own reloads included.
    const yuklemeler = [];
    sayfa.on('framenavigated', (f) => { if (f === sayfa.mainFrame()) yuklemeler.push(f.url()); });
    await Promise.all([sayfa.waitForURL('**/guncelleme?basladi=1'),
      kart.locator('button[type=submit]', { hasText: '1.0.3 sürümüne güncelle' }).click()]);
    assert.equal((await sayfa.locator('.alert-success').first().innerText()).trim(),
      'Güncelleme başladı. Panel bir süre yeniden başlayacak; bu sayfa kendini yeniler.');
    assert.match(await sayfa.locator('#is-suruyor').innerText(), /Güncelleme sürüyor \(1\.0\.2 → 1\.0\.3\): /);
    assert.equal(await sayfa.locator('meta[name=yenile]').getAttribute('content'), '5');

    // Nobody touches the page now: it must reach the end by reloading itself.
    const sonuc = sayfa.locator('#is-sonuc');
    await sonuc.waitFor({ timeout: 240000 }).catch(async (h) => {
      // Where the page stopped says which side gave up.
      const metin = await sayfa.locator('main').innerText().catch(() => '');
      throw new Error(`${h.message}\nsayfa ${sayfa.url()} (${yuklemeler.length} yükleme):\n${metin.slice(0, 2000)}`);
    });
    assert.match(await sonuc.innerText(), /^1\.0\.2 → 1\.0\.3 güncellemesi tamamlandı/);
    assert.ok(yuklemeler.length >= 2, `sayfa ${yuklemeler.length} kez yüklendi: ${yuklemeler}`);
    assert.equal((await sayfa.locator('#kurulu').innerText()).trim(), '1.0.3');
    assert.equal(await sayfa.locator('meta[name=yenile]').count(), 0);
  } finally {
    await kapat();
  }
});
