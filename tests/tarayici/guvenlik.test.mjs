// Over raw HTTP: the failed-attempt limiter, the replay guard of the codes,
// the form token, the cross-origin check, the cookie's attributes and the
// security headers of every kind of answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { istek, form, cerez, httpGiris, GUVENLIK_BASLIKLARI } from './yardimci.mjs';

const KULLANICI = process.env.PANEL_KULLANICI2;
const PAROLA = process.env.PANEL_PAROLA2;
const FORM = { 'Content-Type': 'application/x-www-form-urlencoded' };

test('beş hatalı paroladan sonra doğru parola da 429 alır', async () => {
  const b = { ...FORM, 'X-Real-IP': '198.51.100.20' };
  for (let i = 0; i < 5; i++) {
    const y = await istek('POST', '/giris', { basliklar: b, govde: form({ kullanici: KULLANICI, parola: 'yanlis-parola-' + i }) });
    assert.equal(y.status, 401);
    assert.ok(y.body.includes('Kullanıcı adı veya parola hatalı.'));
  }
  const y = await istek('POST', '/giris', { basliklar: b, govde: form({ kullanici: KULLANICI, parola: PAROLA }) });
  assert.equal(y.status, 429);
  assert.ok(y.body.includes('Çok fazla hatalı deneme. 15 dakika sonra tekrar deneyin.'));
  assert.equal(cerez(y), null);
  // Another address is not affected.
  const z = await istek('POST', '/giris', {
    basliklar: { ...FORM, 'X-Real-IP': '198.51.100.21' },
    govde: form({ kullanici: KULLANICI, parola: PAROLA }),
  });
  assert.equal(z.status, 303);
});

test('oturum çerezi, kod tekrarı, form belirteci ve pma-yetki', async () => {
  const ip = '198.51.100.30';
  const b = { ...FORM, 'X-Real-IP': ip };
  const g = await istek('POST', '/giris', { basliklar: b, govde: form({ kullanici: KULLANICI, parola: PAROLA }) });
  assert.equal(g.status, 303);
  const sc = g.headers['set-cookie'];
  assert.equal(sc.length, 1);
  assert.match(sc[0], /^panel_oturum=[A-Za-z0-9_-]{43}; Path=\/; Expires=[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT; HttpOnly; SameSite=Strict$/);

  // Enrol and sign in over HTTP; the code used is then refused on a replay.
  const oturum = await httpGiris(KULLANICI, PAROLA, ip);
  const kullanilan = oturum.kod;
  const g2 = await istek('POST', '/giris', { basliklar: b, govde: form({ kullanici: KULLANICI, parola: PAROLA }) });
  const c2 = cerez(g2);
  assert.equal(g2.headers.location, '/2fa');
  const kodSayfasi = await istek('GET', '/2fa', { basliklar: { 'X-Real-IP': ip, Cookie: `panel_oturum=${c2}` } });
  const csrf2 = /name="csrf" value="([^"]+)"/.exec(kodSayfasi.body)[1];
  const tekrar = await istek('POST', '/2fa', {
    basliklar: { ...b, Cookie: `panel_oturum=${c2}` },
    govde: form({ csrf: csrf2, kod: kullanilan }),
  });
  assert.equal(tekrar.status, 401);
  assert.ok(tekrar.body.includes('Kod hatalı veya süresi geçmiş. Uygulamadaki güncel kodu girin.'));

  // A POST behind the gate without the form token, and with another session's.
  const tam = { 'X-Real-IP': ip, Cookie: `panel_oturum=${oturum.cookie}`, ...FORM };
  let y = await istek('POST', '/hesap/2fa/iptal', { basliklar: tam, govde: '' });
  assert.equal(y.status, 403);
  assert.equal(y.body, 'Geçersiz form, sayfayı yenileyip tekrar deneyin.\n');
  y = await istek('POST', '/hesap/2fa/iptal', { basliklar: tam, govde: form({ csrf: csrf2 }) });
  assert.equal(y.status, 403);
  y = await istek('POST', '/hesap/2fa/iptal', { basliklar: tam, govde: form({ csrf: oturum.csrf }) });
  assert.equal(y.status, 200);

  y = await istek('GET', '/pma-yetki', { basliklar: { Cookie: `panel_oturum=${oturum.cookie}` } });
  assert.equal(y.status, 204);
  y = await istek('GET', '/pma-yetki', { basliklar: { Cookie: `panel_oturum=${c2}` } });
  assert.equal(y.status, 401);
  y = await istek('GET', '/pma-yetki');
  assert.equal(y.status, 401);

  // Sign-out with the right token ends the session.
  y = await istek('POST', '/cikis', { basliklar: tam, govde: form({ csrf: oturum.csrf }) });
  assert.equal(y.status, 303);
  assert.match(y.headers['set-cookie'][0], /^panel_oturum=; Path=\/; Max-Age=0; HttpOnly; SameSite=Strict$/);
  y = await istek('GET', '/', { basliklar: tam });
  assert.equal(y.status, 303);
  assert.equal(y.headers.location, '/giris');
});

test('başka siteden gelen form gönderimi reddedilir', async () => {
  const b = { ...FORM, 'X-Real-IP': '198.51.100.40' };
  let y = await istek('POST', '/giris', {
    basliklar: { ...b, 'Sec-Fetch-Site': 'cross-site' },
    govde: form({ kullanici: KULLANICI, parola: PAROLA }),
  });
  assert.equal(y.status, 403);
  assert.equal(y.body, 'cross-origin request detected from Sec-Fetch-Site header\n');
  y = await istek('POST', '/giris', {
    basliklar: { ...b, Origin: 'https://kotu.example' },
    govde: form({ kullanici: KULLANICI, parola: PAROLA }),
  });
  assert.equal(y.status, 403);
  assert.equal(
    y.body,
    'cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is missing, and Origin does not match Host\n',
  );
  for (const [ad, deger] of Object.entries(GUVENLIK_BASLIKLARI)) assert.equal(y.headers[ad], deger, ad);
  // Same origin passes the check (and then fails on the password).
  y = await istek('POST', '/giris', {
    basliklar: { ...b, 'Sec-Fetch-Site': 'same-origin' },
    govde: form({ kullanici: KULLANICI, parola: 'yanlis' }),
  });
  assert.equal(y.status, 401);
});

test('her yanıtta güvenlik başlıkları', async () => {
  for (const [yol, durum] of [['/giris', 200], ['/static/panel.css', 200], ['/yok-boyle-bir-yer', 404], ['/', 303], ['/static/', 200]]) {
    const y = await istek('GET', yol);
    assert.equal(y.status, durum, yol);
    for (const [ad, deger] of Object.entries(GUVENLIK_BASLIKLARI)) assert.equal(y.headers[ad], deger, `${yol}: ${ad}`);
  }
  const y = await istek('DELETE', '/giris');
  assert.equal(y.status, 405);
  assert.match(y.headers.allow, /GET/);
});
