// Every page of a running panel (the trial, or stage 40's panel by hand), as a
// signed-in administrator sees it at a desktop's and at a phone's width. The
// pages are found from the dashboard by following the panel's own links. A
// page fails on: a notice whose reason is empty ("…: " with nothing after
// it), a raw snake_case key in its visible text, sideways scrolling of the
// whole page, a console error, or a request that failed (the icon included).
//   DENEME_ADRES=http://127.0.0.1:<port> DENEME_OTURUM=<panel_oturum cookie> \
//   [DENEME_EKRAN=<folder for screenshots of failing pages>] node --test tests/deneme/sayfalar.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { tarayici } from '../tarayici/yardimci.mjs';

const ADRES = process.env.DENEME_ADRES;
const OTURUM = process.env.DENEME_OTURUM;
const EKRAN = process.env.DENEME_EKRAN;
const opts = { skip: ADRES && OTURUM ? false : 'DENEME_ADRES ve DENEME_OTURUM gerekli', timeout: 15 * 60 * 1000 };

// Links that do something instead of showing a page, or leave the panel.
const ATLA = [/^\/cikis/, /^\/static\//, /\/indir(\?|$)/, /\/onizleme\.jpg/, /\/gunluk(\?|$)/, /\/dosyalar\/duzenle/,
  /^\/zaman-onizleme/, /\?denetle=1/, /\/kaynak\.json/];
// At most this many pages of one shape (numbers as N): the sites' pages repeat.
const AYNI_BICIM = 2;

// The page's findings, gathered inside the browser.
function denetle() {
  const bulgular = [];
  const gorunur = (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
  // Notices: a reason that is missing or empty.
  for (const a of document.querySelectorAll('.alert')) {
    if (!gorunur(a)) continue;
    const t = a.innerText.replace(/\s+/g, ' ').trim();
    if (!t || /[:(·]\s*$/.test(t) || /:\s*[.)]/.test(t) || /\(\s*\)/.test(t)) bulgular.push(`boş gerekçe: "${t}"`);
  }
  // A separator with nothing after it ("1.0.3 · ").
  for (const e of document.querySelectorAll('body *')) {
    if (!gorunur(e) || e.children.length) continue;
    const t = e.textContent.replace(/\s+/g, ' ').trim();
    if (/·$/.test(t) || /^·/.test(t)) bulgular.push(`yarım ayraç: "${t}"`);
  }
  // Raw keys in the text a reader sees (not in code, fields or the log's own words).
  const yuru = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement.closest('code, pre, kbd, samp, textarea, script, style, option, .deger, [hidden]')
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = yuru.nextNode(); n; n = yuru.nextNode()) {
    if (!gorunur(n.parentElement)) continue;
    for (const m of n.textContent.matchAll(/(?<![\w.@/-])[a-z]+(?:_[a-z0-9]+)+(?![\w.@/-])/g)) bulgular.push(`ham anahtar: ${m[0]}`);
  }
  const kok = document.documentElement;
  if (kok.scrollWidth > kok.clientWidth + 1) {
    // The innermost elements past the right edge, not counting what a
    // scrolling box inside the page holds: what has to wrap or scroll.
    const kirpilir = (e) => {
      for (let o = e.parentElement; o && o !== document.body; o = o.parentElement) {
        if (getComputedStyle(o).overflowX !== 'visible' && o.getBoundingClientRect().right <= kok.clientWidth + 1) return true;
      }
      return false;
    };
    const tasan = [...document.querySelectorAll('body *')]
      .filter((e) => gorunur(e) && e.getBoundingClientRect().right > kok.clientWidth + 1 && !kirpilir(e))
      .filter((e, _, hepsi) => !hepsi.some((o) => o !== e && e.contains(o)))
      .slice(0, 5)
      .map((e) => `${e.tagName.toLowerCase()}${e.className ? '.' + String(e.className).trim().replace(/\s+/g, '.') : ''} "${e.textContent.replace(/\s+/g, ' ').trim().slice(0, 40)}"`);
    bulgular.push(`yatay kayma: ${kok.scrollWidth} > ${kok.clientWidth} (${tasan.join(', ')})`);
  }
  const baglantilar = [...document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
  return { bulgular, baglantilar };
}

test('her sayfa masaüstü ve telefon genişliğinde temiz', opts, async () => {
  const { ctx, kapat } = await tarayici('127.0.0.1');
  const hatalar = [];
  try {
    const u = new URL(ADRES);
    await ctx.addCookies([{ name: 'panel_oturum', value: OTURUM, domain: u.hostname, path: '/', httpOnly: true }]);
    if (EKRAN) mkdirSync(EKRAN, { recursive: true });
    const sayfa = await ctx.newPage();
    let simdiki = '';
    sayfa.on('console', (m) => { if (m.type() === 'error') hatalar.push(`${simdiki}: konsol: ${m.text()}`); });
    sayfa.on('pageerror', (e) => hatalar.push(`${simdiki}: betik: ${e}`));
    sayfa.on('requestfailed', (r) => {
      // A request cut off by the next navigation is not a failure.
      if (!/ERR_ABORTED/.test(r.failure()?.errorText || '')) hatalar.push(`${simdiki}: istek: ${r.url()} ${r.failure()?.errorText}`);
    });
    sayfa.on('response', (r) => { if (r.status() >= 400) hatalar.push(`${simdiki}: ${r.status()} ${r.url()}`); });

    const kuyruk = ['/'];
    const gorulen = new Set(kuyruk);
    const bicimler = new Map();
    let sayi = 0;
    while (kuyruk.length) {
      const yol = kuyruk.shift();
      for (const [ad, genislik] of [['1280', 1280], ['390', 390]]) {
        simdiki = `${yol} @${ad}`;
        await sayfa.setViewportSize({ width: genislik, height: 900 });
        const y = await sayfa.goto(ADRES + yol, { waitUntil: 'load' });
        if (!y || y.status() !== 200) { hatalar.push(`${simdiki}: durum ${y && y.status()}`); break; }
        if (new URL(sayfa.url()).pathname === '/giris') throw new Error('oturum geçersiz: DENEME_OTURUM');
        const { bulgular, baglantilar } = await sayfa.evaluate(denetle);
        for (const b of bulgular) hatalar.push(`${simdiki}: ${b}`);
        if (bulgular.length && EKRAN) await sayfa.screenshot({ path: join(EKRAN, `${++sayi}-${ad}.png`), fullPage: true });
        if (ad !== '1280') continue;
        for (const h of baglantilar) {
          const a = new URL(h, ADRES + yol);
          if (a.origin !== u.origin) continue;
          const hedef = a.pathname + a.search;
          if (gorulen.has(hedef) || ATLA.some((r) => r.test(hedef))) continue;
          const bicim = hedef.replace(/\d+/g, 'N');
          if ((bicimler.get(bicim) || 0) >= AYNI_BICIM) continue;
          bicimler.set(bicim, (bicimler.get(bicim) || 0) + 1);
          gorulen.add(hedef);
          kuyruk.push(hedef);
        }
      }
    }
    // The walk reached the menu's pages.
    for (const y of ['/siteler', '/sunucu', '/kayitlar', '/guncelleme', '/eposta/gonderim']) assert.ok(gorulen.has(y), `${y} bulunamadı`);
  } finally {
    await kapat();
  }
  assert.deepEqual(hatalar, []);
});
