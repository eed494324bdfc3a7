// Mail pages end to end in a real browser: the unchanged panel as the panel
// user, the real agent, and the sandbox's real Postfix, Dovecot and Rspamd.
// Mailboxes made here are tried over SMTP and IMAP on loopback.
// Runs only from scripts/test.d/60-posta.sh.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import dgram from 'node:dgram';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { ADRES, dnsHazir, panelSQL, sayfadanPost as sayfaPost, tarayici, tarayiciGiris } from './yardimci.mjs';

const KUM = process.env.POSTA_KUM === '1';
const opts = { skip: KUM ? false : 'yalnız 60-posta.sh içinde (kum, gerçek posta sunucuları)' };
const YARDIM = new URL('../ajan/posta_kum/posta_yardim.py', import.meta.url).pathname;
const ALFABE = 'abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';

let ctx, kapat, sayfa;
const parolalar = {};

const sql = panelSQL('norvik-panel');
const denetimler = (islem) => sql('SELECT detail FROM audit_log WHERE action = ? ORDER BY id', islem).map((r) => r[0]);

function gonder(kimden, kime, konu, kullanici, parola) {
  const a = ['gonder', kimden, kime, konu];
  if (kullanici) a.push(kullanici, parola);
  return execFileSync('python3', [YARDIM, ...a]).toString().trim();
}
// The messages of a mailbox, or null when the login is refused.
function oku(kullanici, parola, klasor = 'INBOX') {
  const r = spawnSync('python3', [YARDIM, 'oku', kullanici, parola, klasor]);
  if (r.status !== 0) return null;
  return JSON.parse(r.stdout.toString());
}
async function bekle(kosul, sure = 60000) {
  const son = Date.now() + sure;
  for (;;) {
    const v = kosul();
    if (v) return v;
    if (Date.now() > son) return v;
    await new Promise((c) => setTimeout(c, 250));
  }
}
const konular = (l) => (l || []).map((m) => m.konu);

async function gonderForm(secici) {
  await Promise.all([sayfa.waitForNavigation({ timeout: 120000 }), sayfa.click(secici)]);
}
const sayfadanPost = (yol, alanlar) => sayfaPost(sayfa, yol, alanlar);
const kutuID = (adres) => {
  const [ad, domain] = adres.split('@');
  const r = sql('SELECT m.id FROM mailboxes m JOIN sites s ON s.id = m.site_id WHERE m.local_part = ? AND s.domain = ?',
    ad, domain);
  return r.length ? r[0][0] : null;
};
const siteID = (domain) => sql('SELECT id FROM sites WHERE domain = ?', domain)[0][0];

// Makes a mailbox through the list page's form; the password shown once.
async function kutuOlustur(ad, domain, parola = '') {
  await sayfa.goto(ADRES + '/eposta');
  await sayfa.fill('#kutu-ekle input[name=ad]', ad);
  await sayfa.selectOption('#kutu-ekle select[name=site]', { label: '@' + domain });
  await sayfa.fill('#kutu-ekle input[name=parola]', parola);
  await gonderForm('#kutu-ekle button[type=submit]');
  return (await sayfa.locator('#creds-parola').innerText()).trim();
}

after(async () => {
  if (kapat) await kapat();
});

test('posta kutusu: oluşturma, SMTP ile gelen posta, IMAP ile okuma', opts, async () => {
  ({ ctx, kapat } = await tarayici('198.51.100.90'));
  sayfa = await ctx.newPage();
  await tarayiciGiris(sayfa, process.env.PANEL_KULLANICI, process.env.PANEL_PAROLA);

  const parola = await kutuOlustur(' Info ', 'a.test');
  assert.match(await sayfa.content(), /info@a\.test oluşturuldu\./);
  assert.equal(parola.length, 16);
  for (const c of parola) assert.ok(ALFABE.includes(c), parola);
  parolalar['info@a.test'] = parola;
  // The settings card shows the configured host and ports.
  assert.match(await sayfa.locator('#yeni-parola').innerText(), new RegExp(`posta\\.kum\\.test.*${process.env.KUM_IMAPS_PORT}`));

  assert.equal(gonder('dis@uzak.test', 'info@a.test', 'Panel deneme 1'), 'tamam');
  const gelen = await bekle(() => konular(oku('info@a.test', parola)).includes('Panel deneme 1'));
  assert.ok(gelen, 'posta kutuya ulaşmadı');

  // The password is shown once: the list page after it has no password box.
  await sayfa.goto(ADRES + '/eposta');
  assert.equal(await sayfa.locator('#creds-parola').count(), 0);
  const satir = sayfa.locator('tr[data-adres="info@a.test"] .kullanim');
  assert.notEqual((await satir.innerText()).trim(), '0 B');
  // No password in the audit log or the panel's log.
  assert.ok(!JSON.stringify(sql('SELECT * FROM audit_log')).includes(parola));
  assert.ok(!readFileSync(process.env.PANEL_GUNLUK, 'utf8').includes(parola));
});

test('posta kutusu: hatalı girdiler 400, 73 baytlık parola ajandan 502', opts, async () => {
  await sayfa.goto(ADRES + '/eposta');
  const a = String(siteID('a.test'));
  const durumlar = [
    [{ ad: 'satis', site: String(siteID('baska.test')), kota: '1024', parola: '' }, 'Site seçin.'],
    [{ ad: 'satış', site: a, kota: '1024', parola: '' }, 'Geçersiz adres.'],
    [{ ad: 'satis', site: a, kota: '1000', parola: '' }, 'Geçersiz kota.'],
    [{ ad: 'satis', site: a, kota: '1024', parola: '123456789' },
      'Parola uygun değil: parola en az 10 karakter olmalı. Boş bırakırsanız güçlü bir parola üretilir.'],
    [{ ad: 'info', site: a, kota: '1024', parola: '' }, 'info@a.test zaten var.'],
  ];
  const once = sql('SELECT COUNT(*) FROM mailboxes')[0][0];
  for (const [alanlar, metin] of durumlar) {
    const y = await sayfadanPost('/eposta', alanlar);
    assert.equal(y.status, 400, metin);
    assert.ok(y.body.includes(metin), metin);
    if (alanlar.ad === 'satis') assert.ok(y.body.includes('value="satis"'));
  }
  const y = await sayfadanPost('/eposta', { ad: 'uzun', site: a, kota: '1024', parola: 'x'.repeat(73) });
  assert.equal(y.status, 502);
  assert.ok(y.body.includes('Posta kutusu oluşturulamadı: bcrypt: password length exceeds 72 bytes'), y.body);
  assert.equal(sql('SELECT COUNT(*) FROM mailboxes')[0][0], once);
});

test('posta kutusu: yeni parola, kota, yönlendirme, otomatik yanıt', opts, async () => {
  const id = kutuID('info@a.test');
  await sayfa.goto(`${ADRES}/eposta/${id}`);
  await sayfa.fill('#parola input[name=parola]', 'yeni-parola-12345');
  await gonderForm('#parola button[type=submit]');
  assert.match(await sayfa.content(), /Parola değiştirildi\./);
  assert.equal(oku('info@a.test', parolalar['info@a.test']), null);
  assert.notEqual(oku('info@a.test', 'yeni-parola-12345'), null);
  parolalar['info@a.test'] = 'yeni-parola-12345';

  await sayfa.selectOption('#kota-form select[name=kota]', '2048');
  await gonderForm('#kota-form button[type=submit]');
  assert.match(await sayfa.content(), /Kota 2 GB oldu\./);
  assert.match(readFileSync('/etc/dovecot/norvik/kullanicilar', 'utf8'), /^info@a\.test:.*storage=2048M$/m);
  const kota = () => execFileSync('doveadm', ['quota', 'get', '-u', 'info@a.test']).toString();
  assert.match(await bekle(() => /STORAGE\s+\d+\s+2097152/.test(kota()), 5000) ? kota() : kota(), /STORAGE\s+\d+\s+2097152/);

  // x@b.test: the sender of the auto-reply test, a forward target.
  parolalar['x@b.test'] = await kutuOlustur('x', 'b.test', 'x-parola-12345');

  await sayfa.goto(ADRES + '/eposta/yonlendirmeler');
  await sayfa.fill('#yonlendirme-ekle input[name=ad]', 'satis');
  await sayfa.selectOption('#yonlendirme-ekle select[name=site]', { label: '@a.test' });
  await sayfa.fill('#yonlendirme-ekle textarea[name=hedefler]', 'X@b.test; x@B.test,info@a.test\tdis@uzak.test');
  await gonderForm('#yonlendirme-ekle button[type=submit]');
  assert.match(await sayfa.content(), /satis@a\.test yönlendirmesi eklendi\./);
  assert.deepEqual(sql("SELECT targets FROM mail_forwards WHERE local_part = 'satis'"),
    [['x@b.test,info@a.test,dis@uzak.test']]);
  assert.equal(gonder('dis@uzak.test', 'satis@a.test', 'Yonlendirme 1'), 'tamam');
  assert.ok(await bekle(() => konular(oku('x@b.test', parolalar['x@b.test'])).includes('Yonlendirme 1')));
  assert.ok(await bekle(() => konular(oku('info@a.test', parolalar['info@a.test'])).includes('Yonlendirme 1')));

  // 21 targets refused, 20 accepted.
  const hedef = (n) => Array.from({ length: n }, (_, i) => `h${i}@uzak.test`).join('\n');
  let y = await sayfadanPost('/eposta/yonlendirmeler', { ad: 'cok', site: String(siteID('a.test')), hedefler: hedef(21) });
  assert.equal(y.status, 400);
  assert.ok(y.body.includes('En az bir, en fazla 20 hedef adres yazın.'));
  y = await sayfadanPost('/eposta/yonlendirmeler', { ad: 'cok', site: String(siteID('a.test')), hedefler: hedef(20) });
  assert.equal(y.status, 200);

  // Auto-reply: on with an empty subject is refused; on: exactly one reply.
  await sayfa.goto(`${ADRES}/eposta/${id}`);
  y = await sayfadanPost(`/eposta/${id}/otomatik`, { acik: '1', konu: '', metin: 'Tatildeyim.' });
  assert.equal(y.status, 400);
  assert.ok(y.body.includes('Otomatik yanıt kaydedilemedi: otomatik yanıt konusu tek satır ve en fazla 200 karakter olmalı'));
  assert.equal(sql('SELECT vacation_on FROM mailboxes WHERE id = ?', id)[0][0], 0);
  await sayfa.check('#otomatik input[name=acik]');
  await sayfa.fill('#otomatik input[name=konu]', 'Ofis disindayim');
  await sayfa.fill('#otomatik textarea[name=metin]', 'Pazartesi donuyorum.');
  await gonderForm('#otomatik button[type=submit]');
  assert.match(await sayfa.content(), /Otomatik yanıt açık\./);
  assert.equal(gonder('x@b.test', 'info@a.test', 'Oto 1', 'x@b.test', parolalar['x@b.test']), 'tamam');
  assert.equal(gonder('x@b.test', 'info@a.test', 'Oto 2', 'x@b.test', parolalar['x@b.test']), 'tamam');
  assert.ok(await bekle(() => konular(oku('info@a.test', parolalar['info@a.test'])).includes('Oto 2')));
  assert.ok(await bekle(() => konular(oku('x@b.test', parolalar['x@b.test'])).includes('Ofis disindayim')));
  await new Promise((c) => setTimeout(c, 1500));
  assert.equal(konular(oku('x@b.test', parolalar['x@b.test'])).filter((k) => k === 'Ofis disindayim').length, 1);

  // Off: no reply to a new sender; the form keeps the texts.
  await sayfa.uncheck('#otomatik input[name=acik]');
  await gonderForm('#otomatik button[type=submit]');
  assert.match(await sayfa.content(), /Otomatik yanıt kapatıldı\./);
  assert.equal(await sayfa.inputValue('#otomatik input[name=konu]'), 'Ofis disindayim');
});

test('posta kutusu: eski sunucudan taşıma, parola hiçbir yerde kalmaz', opts, async () => {
  const eski = await kutuOlustur('eski', 'b.test', 'eski-sunucu-parolasi-1');
  assert.equal(eski, 'eski-sunucu-parolasi-1');
  for (const k of ['Eski 1', 'Eski 2']) assert.equal(gonder('dis@uzak.test', 'eski@b.test', k), 'tamam');
  assert.ok(await bekle(() => konular(oku('eski@b.test', eski)).includes('Eski 2')));
  const id = kutuID('info@a.test');
  await sayfa.goto(`${ADRES}/eposta/${id}`);
  await sayfa.fill('#tasima input[name=sunucu]', '127.0.0.1');
  await sayfa.fill('#tasima input[name=port]', String(process.env.KUM_IMAPS_PORT));
  await sayfa.fill('#tasima input[name=kullanici]', 'eski@b.test');
  await sayfa.fill('#tasima input[name=parola]', eski);
  await gonderForm('#tasima button[type=submit]');
  assert.match(await sayfa.content(), /Postalar 127\.0\.0\.1 sunucusundan kopyalanıyor\./);
  let metin = '';
  for (let i = 0; i < 240; i++) {
    await sayfa.goto(`${ADRES}/eposta/${id}`);
    metin = await sayfa.locator('#tasima').innerText();
    if (!metin.includes('sürüyor')) break;
    await new Promise((c) => setTimeout(c, 500));
  }
  assert.match(metin, /tamamlandı/, metin);
  assert.match(metin, /Tamamlandı: /);
  assert.ok(konular(oku('info@a.test', parolalar['info@a.test'])).includes('Eski 1'));
  assert.ok(!(await sayfa.content()).includes(eski));
  assert.ok(!JSON.stringify(sql("SELECT * FROM audit_log WHERE action LIKE 'posta_tasima%'")).includes(eski));
  assert.deepEqual(denetimler('posta_tasima_basladi'), ['info@a.test ← 127.0.0.1']);
  assert.ok(!readFileSync(process.env.PANEL_GUNLUK, 'utf8').includes(eski));
  assert.ok(!readFileSync(process.env.AJAN_GUNLUK, 'utf8').includes(eski));
});

test('veritabanı adımı başarısızsa ajana hiçbir şey gitmez', opts, async () => {
  const id = kutuID('info@a.test');
  const yid = sql("SELECT id FROM mail_forwards WHERE local_part = 'satis'")[0][0];
  sql("CREATE TRIGGER kota_red BEFORE UPDATE OF quota_mb ON mailboxes BEGIN SELECT RAISE(ABORT, 'kota kilitli'); END");
  sql("CREATE TRIGGER kutu_red BEFORE DELETE ON mailboxes BEGIN SELECT RAISE(ABORT, 'silme kilitli'); END");
  sql("CREATE TRIGGER oto_red BEFORE UPDATE OF vacation_on ON mailboxes BEGIN SELECT RAISE(ABORT, 'yanıt kilitli'); END");
  sql("CREATE TRIGGER yon_red BEFORE DELETE ON mail_forwards BEGIN SELECT RAISE(ABORT, 'yönlendirme kilitli'); END");
  try {
    await sayfa.goto(`${ADRES}/eposta/${id}`);
    const durumlar = [
      [`/eposta/${id}/kota`, { kota: '5120' }, 400, 'Kota değiştirilemedi: kota kilitli'],
      [`/eposta/${id}/sil`, { onay: 'info@a.test' }, 400, 'Posta kutusu silinemedi: silme kilitli'],
      [`/eposta/${id}/otomatik`, { acik: '1', konu: 'K', metin: 'M' }, 400, 'Otomatik yanıt kaydedilemedi: yanıt kilitli'],
      [`/eposta/yonlendirmeler/${yid}/sil`, {}, 502, 'Yönlendirme silinemedi: yönlendirme kilitli'],
    ];
    for (const [yol, alanlar, kod, metin] of durumlar) {
      const y = await sayfadanPost(yol, alanlar);
      assert.equal(y.status, kod, metin);
      assert.ok(y.body.includes(metin), metin);
    }
    assert.ok(existsSync('/var/mail/vhosts/a.test/info'));
    assert.notEqual(oku('info@a.test', parolalar['info@a.test']), null);
    const kota = execFileSync('doveadm', ['quota', 'get', '-u', 'info@a.test']).toString();
    assert.match(kota, /STORAGE\s+\d+\s+2097152/);
    assert.equal(denetimler('posta_kota_hata').at(-1), 'info@a.test: kota kilitli');
  } finally {
    for (const t of ['kota_red', 'kutu_red', 'oto_red', 'yon_red']) sql(`DROP TRIGGER ${t}`);
  }
});

test('posta kutusu: silme (Postfix dururken geri alınır)', opts, async () => {
  const id = kutuID('info@a.test');
  const once = sql('SELECT id, created_at, vacation_subject, vacation_body FROM mailboxes WHERE id = ?', id);
  await sayfa.goto(`${ADRES}/eposta/${id}`);
  execFileSync('systemctl', ['stop', 'postfix']);
  let y;
  try {
    y = await sayfadanPost(`/eposta/${id}/sil`, { onay: ' INFO@A.TEST ' });
  } finally {
    execFileSync('systemctl', ['start', 'postfix']);
  }
  assert.equal(y.status, 400);
  assert.ok(y.body.includes('Posta kutusu silinemedi: Postfix ayarı yüklenemedi: '), y.body);
  assert.deepEqual(sql('SELECT id, created_at, vacation_subject, vacation_body FROM mailboxes WHERE id = ?', id), once);
  assert.notEqual(oku('info@a.test', parolalar['info@a.test']), null);

  assert.ok(await bekle(() => spawnSync('postfix', ['status']).status === 0, 20000), 'postfix başlamadı');
  const silinenOnce = existsSync('/srv/silinen') ? readdirSync('/srv/silinen') : [];
  y = await sayfadanPost(`/eposta/${id}/sil`, { onay: ' INFO@A.TEST ' });
  // A redirect not followed reaches the page as an opaque answer.
  assert.equal(y.status, 0, y.body);
  await sayfa.goto(ADRES + '/eposta?ok=kutu_silindi');
  assert.match(await sayfa.content(), /Posta kutusu silindi\. Postaları sunucuda \/srv\/silinen klasöründe saklanıyor\./);
  const yeni = readdirSync('/srv/silinen').filter((d) => !silinenOnce.includes(d));
  assert.ok(yeni.some((d) => d.startsWith('posta-info@a.test-')), JSON.stringify(yeni));
  assert.equal(oku('info@a.test', parolalar['info@a.test']), null);
  assert.deepEqual(denetimler('posta_silindi'), ['info@a.test']);
});

async function cf(yontem, yol, govde) {
  const y = await fetch(process.env.SAHTE_CF + yol, { method: yontem, body: govde ? JSON.stringify(govde) : undefined });
  return y.json();
}

test('posta DNS sayfası: dnsmasq kararları, sessiz bölge, Cloudflare\'e yazma', opts, async () => {
  const TOKEN = 'kum-posta-anahtari-0123456789abcdef';
  await cf('POST', '/_sahte/durum', {
    tokens: { [TOKEN]: {} },
    accounts: [{ id: 'hesap1' }],
    zones: [{ id: 'zb', name: 'b.test', status: 'active', name_servers: ['ada.ns.cloudflare.com'] }],
    records: { zb: [{ id: 'eski', type: 'MX', name: 'b.test', content: 'mx.baska.test', priority: 5, ttl: 1 }] },
  });
  sql("INSERT INTO settings (key, value) VALUES ('cloudflare_token', ?)", TOKEN);
  const sessiz = sql("INSERT INTO sites (account_id, domain, status, php_version) VALUES (1, 'sessiz.test', 'aktif', '8.2') RETURNING id")[0][0];
  sql("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info')", sessiz);

  // The DKIM values the agent reports, as the page shows them.
  await sayfa.goto(ADRES + '/eposta/dns');
  const dkim = {};
  for (const d of ['a.test', 'b.test']) {
    dkim[d] = (await sayfa.locator(`section[data-domain="${d}"] tr[data-ad="posta._domainkey"] code.deger`).innerText()).trim();
    assert.match(dkim[d], /^v=DKIM1; k=rsa; p=[A-Za-z0-9+/=]{300,}$/);
  }
  const sessizSoket = dgram.createSocket('udp4');
  await new Promise((c) => sessizSoket.bind(0, '127.0.0.1', c));
  const a = dkim['a.test'];
  const dns = spawn('/usr/sbin/dnsmasq', ['--keep-in-foreground', '--conf-file=/dev/null', '--no-resolv', '--no-hosts',
    '--bind-interfaces', '--listen-address=127.0.0.1', `--port=${process.env.POSTA_DNS_PORT}`, '--pid-file',
    '--user=root', '--log-facility=/dev/null', '--local=/test/',
    `--server=/sessiz.test/127.0.0.1#${sessizSoket.address().port}`,
    '--mx-host=a.test,POSTA.Kum.Test,10', '--txt-record=a.test,v=spf1 a:posta.kum.test -all',
    `--txt-record=posta._domainkey.a.test,${a.slice(0, 200)},${a.slice(200)}`,
    '--txt-record=_dmarc.a.test,v=DMARC1; p=reject',
    '--mx-host=b.test,mx.baska.test,5', '--txt-record=b.test,v=spf1 mx +all', '--txt-record=_dmarc.b.test,p=none'],
  { stdio: 'ignore' });
  try {
    await dnsHazir(Number(process.env.POSTA_DNS_PORT), 'a.test', 15);
    const bas = Date.now();
    await sayfa.goto(ADRES + '/eposta/dns');
    const sure = Date.now() - bas;
    assert.ok(sure < 12000, `sayfa ${sure} ms`);
    const kart = (d) => sayfa.locator(`section[data-domain="${d}"]`);
    assert.match(await kart('a.test').locator('h2').innerText(), /kayıtlar tamam/);
    assert.equal(await kart('a.test').locator('tr[data-durum="ok"]').count(), 4);
    assert.equal(await kart('b.test').locator('tr[data-tur="MX"][data-durum="farkli"]').count(), 1);
    assert.match(await kart('b.test').locator('tr[data-tur="MX"]').innerText(), /DNS'teki: mx\.baska\.test/);
    assert.equal(await kart('b.test').locator('tr[data-ad="@"][data-tur="TXT"][data-durum="farkli"]').count(), 1);
    assert.equal(await kart('b.test').locator('tr[data-ad="_dmarc"][data-durum="eksik"]').count(), 1);
    assert.equal(await kart('sessiz.test').locator('tr[data-durum="eksik"]').count(), 3);

    await cf('DELETE', '/_sahte/gunluk');
    sayfa.once('dialog', (d) => d.accept());
    await gonderForm('section[data-domain="b.test"] button[type=submit]');
    assert.match(await sayfa.content(), /b\.test posta kayıtları Cloudflare'e yazıldı: MX mx\.baska\.test silindi; /);
    const gunluk = await cf('GET', '/_sahte/gunluk');
    const yazilan = gunluk.filter((g) => g.method === 'POST').map((g) => JSON.parse(g.body));
    const bul = (tur, ad) => yazilan.find((r) => r.type === tur && r.name === ad);
    assert.equal(bul('MX', 'b.test').content, 'posta.kum.test');
    assert.equal(bul('MX', 'b.test').priority, 10);
    assert.equal(bul('TXT', 'b.test').content, '"v=spf1 mx ~all"');
    const b = dkim['b.test'];
    assert.equal(bul('TXT', 'posta._domainkey.b.test').content, `"${b.slice(0, 255)}" "${b.slice(255)}"`);
    assert.equal(bul('TXT', '_dmarc.b.test').content, '"v=DMARC1; p=none; adkim=r; aspf=r"');
    assert.equal(bul('A', 'mail.b.test').content, '192.0.2.10');
    assert.equal(denetimler('posta_dns_yazildi').length, 1);
    assert.match(denetimler('posta_dns_yazildi')[0], /^b\.test: MX mx\.baska\.test silindi; MX posta\.kum\.test eklendi; /);

    sayfa.once('dialog', (d) => d.accept());
    await gonderForm('section[data-domain="b.test"] button[type=submit]');
    assert.match(await sayfa.content(), /b\.test posta kayıtları zaten doğru\./);
    assert.deepEqual(denetimler('posta_dns_yazildi').at(-1), 'b.test: ');

    // A domain without mail, or of another account: 404, no audit.
    for (const d of ['baska.test', 'yok.test']) {
      const y = await sayfadanPost('/eposta/dns/uygula', { domain: d });
      assert.equal(y.status, 404, d);
    }
    assert.equal(denetimler('posta_dns_yazildi').length, 2);
    assert.equal(denetimler('posta_dns_hata').length, 0);
  } finally {
    dns.kill('SIGTERM');
    sessizSoket.close();
    sql("DELETE FROM mailboxes WHERE site_id = ?", sessiz);
    sql("DELETE FROM sites WHERE id = ?", sessiz);
  }
});

test('posta DNS sayfası: ajan dururken kırmızı uyarı ve alan başına üç kayıt', opts, async () => {
  process.kill(Number(process.env.AJAN_PID), 'SIGTERM');
  await new Promise((c) => setTimeout(c, 500));
  const bas = Date.now();
  await sayfa.goto(ADRES + '/eposta/dns');
  assert.ok(Date.now() - bas < 15000);
  const govde = await sayfa.content();
  assert.match(govde, /Sunucu ajanına ulaşılamıyor \(.*\); DKIM anahtarları gösterilemiyor\./);
  for (const d of ['a.test', 'b.test']) {
    assert.equal(await sayfa.locator(`section[data-domain="${d}"] tbody tr`).count(), 3, d);
  }
});
