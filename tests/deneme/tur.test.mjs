// The README's tour in a real browser against the running trial (started by
// scripts/test.d/70-deneme.sh, which passes its address, the administrator's
// session and the site it added): the dashboard shows the agent running;
// backups work out of the box, so "Şimdi yedekle" takes a backup, the site is
// restored from it, and the time machine opens the site as it was in a new
// tab. Everything goes through the panel: the trial's sandbox is not entered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tarayici } from '../tarayici/yardimci.mjs';

const ADRES = process.env.DENEME_ADRES;
const SITE = process.env.DENEME_SITE;
const opts = { skip: ADRES && process.env.DENEME_OTURUM && SITE ? false : 'yalnız 70-deneme.sh içinde' };

let ctx, kapat, sayfa;

// Reloads the page until the locator's text matches (the pages of running
// jobs refresh themselves too, but a reload does not wait for their timer).
async function olanaKadar(yol, secici, desen, sureMs = 240000) {
  const son = Date.now() + sureMs;
  for (;;) {
    await sayfa.goto(ADRES + yol);
    const l = sayfa.locator(secici).first();
    const metin = (await l.count()) ? (await l.innerText()).trim() : '';
    if (desen.test(metin)) return metin;
    if (Date.now() > son) throw new Error(`${yol} ${secici}: "${metin}"`);
    await new Promise((c) => setTimeout(c, 1000));
  }
}

test.before(async () => {
  if (opts.skip) return;
  ({ ctx, kapat } = await tarayici('127.0.0.1'));
  await ctx.addCookies([{ name: 'panel_oturum', value: process.env.DENEME_OTURUM, url: ADRES }]);
  sayfa = await ctx.newPage();
});
test.after(async () => {
  if (kapat) await kapat();
});

test('panoda ajan çalışıyor', opts, async () => {
  const y = await sayfa.goto(ADRES + '/');
  assert.equal(y.status(), 200);
  const rozet = sayfa.locator('span.grow:text-is("Panel ajanı") + span.badge');
  assert.equal((await rozet.innerText()).trim(), 'çalışıyor');
  assert.equal(await sayfa.getByText('Sunucu ajanına ulaşılamıyor').count(), 0);
});

test('yedek alınır, site ondan geri yüklenir, zaman makinesi önizlemeyi açar', opts, async () => {
  // Installed as the trial sets it up: the page offers the button, not the
  // "not installed" card.
  await sayfa.goto(ADRES + '/yedekleme');
  assert.equal(await sayfa.locator('#kurulu-degil').count(), 0);
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#simdi-yedekle button[type=submit]')]);
  assert.ok(sayfa.url().endsWith('/yedekleme?basladi=1'), sayfa.url());
  await olanaKadar('/yedekleme', '#son-yedekleme', /başarılı|başarısız/);
  assert.match(await sayfa.locator('#son-yedekleme').innerText(), /başarılı/);

  // Restore from the site page's backup card.
  await sayfa.goto(`${ADRES}/siteler/${SITE}`);
  const link = sayfa.locator(`#yedekler a[href^="/siteler/${SITE}/yedek/"]`).first();
  await Promise.all([sayfa.waitForNavigation(), link.click()]);
  await sayfa.fill('input[name=onay]', 'example.test');
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('button[type=submit].btn-danger')]);
  assert.ok(sayfa.url().endsWith('/yedekleme?geri=1'), sayfa.url());
  const sonuc = await olanaKadar('/yedekleme', '#son-geri-yukleme .card-head .badge', /başarılı|başarısız/);
  assert.equal(sonuc, 'başarılı', await sayfa.locator('#son-geri-yukleme').innerText());

  // The time machine: the site as it was, in a new tab.
  const y = await sayfa.goto(`${ADRES}/siteler/${SITE}/zaman`);
  assert.equal(y.status(), 200);
  await Promise.all([sayfa.waitForNavigation(), sayfa.locator('#cizelge button:has-text("Bu hâli aç")').first().click()]);
  await sayfa.locator('#onizleme .badge.ok').waitFor({ timeout: 240000 });
  const [sekme] = await Promise.all([ctx.waitForEvent('page'), sayfa.click('#gecmis-ac')]);
  await sekme.waitForLoadState();
  assert.match(await sekme.locator('body').innerText(), /example\.test/);
  await sekme.close();
  await Promise.all([sayfa.waitForNavigation(), sayfa.click('#onizleme button:has-text("Kapat")')]);
  assert.equal(await sayfa.locator('#onizleme').count(), 0);
});
