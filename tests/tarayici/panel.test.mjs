// In a real browser: first sign-in with the second-factor enrolment, every
// core page, a password change, sign-out and a sign-in with the new password.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ADRES, totp, tarayici, GUVENLIK_BASLIKLARI } from './yardimci.mjs';

const KULLANICI = process.env.PANEL_KULLANICI;
const PAROLA = process.env.PANEL_PAROLA;

// Pages of the core and what each must show.
const SAYFALAR = [
  ['/', 'Hoş geldiniz'],
  ['/sunucu', 'Sunucu Bilgileri'],
  ['/kayitlar', 'Panelde yapılan bütün işlemler'],
  ['/veritabanlari', 'Henüz veritabanı yok.'],
  ['/sftp', 'Henüz site yok.'],
  ['/hesap', 'Panel hesabınızın güvenlik ayarları'],
  ['/kilavuz', 'İçindekiler'],
  ['/ozellikler', 'hazır özellik'],
  ['/yakinda/webmail', 'Aşama 5'],
];

// No inline script, inline style, style attribute or event-handler attribute.
async function satiriciYok(sayfa, yol) {
  const bulgu = await sayfa.evaluate(() => {
    const l = [];
    for (const s of document.querySelectorAll('script')) if (!s.src) l.push('satır içi script');
    if (document.querySelector('style')) l.push('style öğesi');
    for (const e of document.querySelectorAll('*')) {
      for (const a of e.attributes) {
        if (a.name === 'style') l.push('style özniteliği: ' + e.tagName);
        if (a.name.startsWith('on')) l.push('olay özniteliği: ' + a.name);
        if (/^\s*javascript:/i.test(a.value)) l.push('javascript adresi');
      }
    }
    return l;
  });
  assert.deepEqual(bulgu, [], `${yol}: ${bulgu.join(', ')}`);
}

function basliklariDenetle(yanit, yol) {
  const h = yanit.headers();
  for (const [ad, deger] of Object.entries(GUVENLIK_BASLIKLARI)) assert.equal(h[ad], deger, `${yol}: ${ad}`);
}

test('ilk giriş, 2FA kurulumu, bütün sayfalar, parola değişikliği ve çıkış', async () => {
  const { ctx, kapat } = await tarayici('198.51.100.10');
  try {
    const sayfa = await ctx.newPage();
    const ihlaller = [];
    sayfa.on('console', (m) => {
      if (/Content Security Policy|Refused to/i.test(m.text())) ihlaller.push(m.text());
    });
    sayfa.on('pageerror', (e) => ihlaller.push(String(e)));

    let y = await sayfa.goto(ADRES + '/giris');
    assert.equal(y.status(), 200);
    basliklariDenetle(y, '/giris');
    await satiriciYok(sayfa, '/giris');
    await sayfa.fill('input[name=kullanici]', KULLANICI);
    await sayfa.fill('input[name=parola]', PAROLA);
    await Promise.all([sayfa.waitForURL('**/2fa-kurulum'), sayfa.click('button[type=submit]')]);

    // The session cookie of the password step.
    const [c1] = (await ctx.cookies()).filter((c) => c.name === 'panel_oturum');
    assert.equal(c1.path, '/');
    assert.equal(c1.httpOnly, true);
    assert.equal(c1.secure, false);
    assert.equal(c1.sameSite, 'Strict');
    assert.ok(Math.abs(c1.expires - (Date.now() / 1000 + 300)) < 30, 'parola aşaması 5 dakika');

    await satiriciYok(sayfa, '/2fa-kurulum');
    assert.equal(await sayfa.locator('.qr img').getAttribute('width'), '220');
    await sayfa.click('text=QR okutamıyorum');
    const secret = (await sayfa.locator('[data-secret]').innerText()).trim();
    assert.match(secret, /^[A-Z2-7]{32}$/);
    await sayfa.fill('input[name=kod]', totp(secret));
    await Promise.all([sayfa.waitForURL(ADRES + '/'), sayfa.click('button[type=submit]')]);
    const [c2] = (await ctx.cookies()).filter((c) => c.name === 'panel_oturum');
    assert.notEqual(c2.value, c1.value, 'tam aşamada yeni belirteç');
    assert.ok(Math.abs(c2.expires - (Date.now() / 1000 + 43200)) < 60, 'tam aşama 12 saat');

    for (const [yol, metin] of SAYFALAR) {
      y = await sayfa.goto(ADRES + yol);
      assert.equal(y.status(), 200, yol);
      basliklariDenetle(y, yol);
      assert.ok((await sayfa.content()).includes(metin), `${yol}: "${metin}" yok`);
      await satiriciYok(sayfa, yol);
      // Inter covers the Turkish letters.
      assert.ok(await sayfa.evaluate(() => document.fonts.ready.then(() => document.fonts.check('16px Inter', 'ğüşıöçĞÜŞİÖÇ'))), yol);
    }
    // The menu marks the current page.
    await sayfa.goto(ADRES + '/kayitlar');
    assert.equal(await sayfa.locator('.nav-link.active').innerText(), 'İşlem Kayıtları');
    assert.ok((await sayfa.content()).includes('Panele giriş'), 'giriş kaydı');

    // Password change.
    const yeni = PAROLA + '-yeni';
    await sayfa.goto(ADRES + '/hesap');
    await sayfa.fill('#parola-form input[name=mevcut]', PAROLA);
    await sayfa.fill('#parola-form input[name=yeni]', yeni);
    await sayfa.fill('#parola-form input[name=yeni2]', yeni);
    await Promise.all([sayfa.waitForLoadState('load'), sayfa.click('#parola-form button[type=submit]')]);
    assert.equal(
      (await sayfa.locator('.alert-success').innerText()).trim(),
      'Parolanız değiştirildi. Diğer cihazlardaki oturumlar kapatıldı.',
    );

    // Sign-out from the user menu.
    await sayfa.click('.user-btn');
    await Promise.all([sayfa.waitForURL('**/giris'), sayfa.click('text=Çıkış yap')]);
    y = await sayfa.goto(ADRES + '/');
    assert.ok(sayfa.url().endsWith('/giris'), 'çıkıştan sonra giriş sayfası');

    // The new password and the code page of an enrolled user.
    await sayfa.fill('input[name=kullanici]', KULLANICI);
    await sayfa.fill('input[name=parola]', yeni);
    await Promise.all([sayfa.waitForURL('**/2fa'), sayfa.click('button[type=submit]')]);
    await sayfa.fill('input[name=kod]', totp(secret, Date.now() / 1000 + 30));
    await Promise.all([sayfa.waitForURL(ADRES + '/'), sayfa.click('button[type=submit]')]);
    assert.ok((await sayfa.content()).includes('Hoş geldiniz, ' + KULLANICI));
    assert.deepEqual(ihlaller, []);
  } finally {
    await kapat();
  }
});
