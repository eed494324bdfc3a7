// What the administrator sees, in a real browser against stage 40's panel (no
// agent): a copy button puts its text on the clipboard (read back from it),
// and the blocklist card, whose every lookup fails here (the stage points
// the panel at a resolver port nobody answers), says it could not check
// instead of calling the address clean.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ADRES, tarayici, tarayiciGiris } from './yardimci.mjs';

const KULLANICI = process.env.PANEL_KULLANICI3;
const PAROLA = process.env.PANEL_PAROLA3;
const opts = { skip: KULLANICI ? false : 'PANEL_KULLANICI3 yok (40-tarayici.sh)' };

test('kopyala düğmesi panoya yazar; cevapsız kara liste "denetlenemedi"', opts, async () => {
  const { ctx, kapat } = await tarayici('198.51.100.30');
  try {
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ADRES });
    const sayfa = await ctx.newPage();
    // The enrolment page's copy button, before the code is entered.
    await tarayiciGiris(sayfa, KULLANICI, PAROLA, ADRES, async (secret) => {
      await sayfa.locator('button[data-copy]').click();
      await sayfa.waitForFunction(() => document.querySelector('button[data-copy]').textContent === 'Kopyalandı');
      assert.equal(await sayfa.evaluate(() => navigator.clipboard.readText()), secret);
      // The button gets its icon back.
      await sayfa.waitForFunction(() => !!document.querySelector('button[data-copy] svg'), null, { timeout: 5000 });
    });
    await sayfa.goto(ADRES + '/eposta/gonderim');
    const baslik = (await sayfa.locator('#kara-liste h2').innerText()).replace(/\s+/g, ' ').trim();
    assert.equal(baslik, 'Kara liste denetimi denetlenemedi');
    assert.equal(await sayfa.locator('#kara-liste .badge', { hasText: 'sorgulanamadı' }).count(), 6);
  } finally {
    await kapat();
  }
});
