// The health report card in a real browser against the real agent and nginx
// of the sandbox, as a new user would use it: a new site has no report yet;
// "Şimdi denetle" grades it; the missing security headers offer "Başlıkları
// ekle", which switches them on after a confirmation and checks again, and
// the headers check then passes. Runs only from scripts/test.d/50-siteler.sh
// (SITELER_KUM=1).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ADRES, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.SITELER_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 50-siteler.sh içinde (kum)' };
const ALAN = 'karne-tarayici.test';

test('sağlık karnesi: ilk denetim, not, düzeltme düğmesi ve başlıkların eklenmesi', opts, async () => {
  const { ctx, kapat } = await tarayici('198.51.100.150');
  try {
    const sayfa = await ctx.newPage();
    await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);
    await sayfa.goto(ADRES + '/siteler');
    await sayfa.fill('#site-ekle input[name=domain]', ALAN);
    await Promise.all([sayfa.waitForNavigation(), sayfa.click('#site-ekle button[type=submit]')]);
    const id = Number(/\/siteler\/(\d+)\?eklendi=1$/.exec(sayfa.url())[1]);

    // From the site page to the report card: nothing checked yet.
    await Promise.all([sayfa.waitForURL(`**/siteler/${id}/saglik`), sayfa.click(`a[href="/siteler/${id}/saglik"]`)]);
    assert.equal(await sayfa.locator('#karne-yok').count(), 1);
    assert.match(await sayfa.title(), new RegExp(`Sağlık karnesi · ${ALAN.replace('.', '\\.')}`));

    await Promise.all([sayfa.waitForURL(/\/saglik\?ok=denetim_tamam/, { timeout: 60000 }), sayfa.click('#simdi-denetle')]);
    assert.match(await sayfa.locator('.alert-success').innerText(), /Denetim tamamlandı\./);
    assert.match((await sayfa.locator('#not').innerText()).trim(), /^[ABCDF]$/);
    assert.match(await sayfa.locator('#puan').innerText(), /^\d+ \/ 100$/);
    const satirlar = sayfa.locator('#denetimler tr');
    assert.equal(await satirlar.count(), 8);
    // The agent's default page sends no security headers.
    const baslik = sayfa.locator('#denetimler tr[data-kod=baslik]');
    assert.equal(await baslik.getAttribute('data-durum'), 'hata');
    assert.match(await baslik.innerText(), /Eksik: X-Content-Type-Options, X-Frame-Options, Referrer-Policy\./);
    // The certificate check offers "SSL al", the speed check none for a quick page.
    assert.equal(await sayfa.locator('#denetimler tr[data-kod=ssl] button', { hasText: 'SSL al' }).count(), 1);
    assert.equal(await sayfa.locator('#denetimler tr[data-kod=hiz] .duzelt').count(), 0);

    // The fix asks first; refusing changes nothing.
    let soru = '';
    sayfa.once('dialog', (d) => {
      soru = d.message();
      d.dismiss();
    });
    await baslik.locator('button', { hasText: 'Başlıkları ekle' }).click();
    assert.match(soru, /Nginx bu sitenin yanıtlarına güvenlik başlıklarını ekleyecek/);
    assert.equal(await sayfa.locator('#gecmis tr').count(), 1);

    sayfa.once('dialog', (d) => d.accept());
    await Promise.all([
      sayfa.waitForURL(/\/saglik\?ok=denetim_tamam/, { timeout: 60000 }),
      baslik.locator('button', { hasText: 'Başlıkları ekle' }).click(),
    ]);
    assert.match(await sayfa.locator('.alert-success').innerText(), /Denetim tamamlandı\./);
    assert.equal(await sayfa.locator('#denetimler tr[data-kod=baslik]').getAttribute('data-durum'), 'ok');
    assert.match(await sayfa.locator('#denetimler tr[data-kod=baslik]').innerText(), /Tarayıcı güvenlik başlıkları tam\./);
    assert.equal(await sayfa.locator('#gecmis tr').count(), 2);

    // The sites list and the site page show the latest grade.
    const not = (await sayfa.locator('#not').innerText()).trim();
    await sayfa.goto(`${ADRES}/siteler/${id}`);
    assert.match(await sayfa.locator(`a[href="/siteler/${id}/saglik"]`).innerText(), new RegExp(`Sağlık ${not}`));
  } finally {
    await kapat();
  }
});
