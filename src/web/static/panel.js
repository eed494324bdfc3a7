// The pages' small behaviours. Loaded with defer: the document is parsed.
(function () {
  'use strict';
  var kok = document.documentElement;
  function hepsi(secici, ic) { return Array.prototype.slice.call((ic || document).querySelectorAll(secici)); }
  function depola(k, v) { try { if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v); } catch (e) {} }
  function oku(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }

  // Theme buttons and the collapse button.
  function temaIsaretle() {
    var t = oku('panel-tema') || 'system';
    hepsi('[data-tema]').forEach(function (b) { b.setAttribute('aria-pressed', b.getAttribute('data-tema') === t ? 'true' : 'false'); });
  }
  hepsi('[data-tema]').forEach(function (b) {
    b.addEventListener('click', function () {
      var t = b.getAttribute('data-tema');
      if (t === 'light' || t === 'dark') { depola('panel-tema', t); kok.setAttribute('data-theme', t); }
      else { depola('panel-tema', null); kok.removeAttribute('data-theme'); }
      temaIsaretle();
    });
  });
  temaIsaretle();
  hepsi('[data-daralt]').forEach(function (b) {
    b.addEventListener('click', function () {
      if (kok.getAttribute('data-sidebar') === 'dar') { kok.removeAttribute('data-sidebar'); depola('panel-menu', null); }
      else { kok.setAttribute('data-sidebar', 'dar'); depola('panel-menu', 'dar'); }
    });
  });

  // Copy to clipboard and confirmation dialogs.
  document.addEventListener('click', function (e) {
    var c = e.target.closest('[data-copy]');
    if (c) {
      var deger = c.getAttribute('data-copy');
      var yaz = navigator.clipboard ? navigator.clipboard.writeText(deger) : Promise.reject();
      // The button's own nodes (an icon among them) come back afterwards.
      var eski = Array.prototype.slice.call(c.childNodes);
      yaz.then(function () {
        c.textContent = 'Kopyalandı';
        setTimeout(function () { c.replaceChildren.apply(c, eski); }, 1500);
      }, function () {});
    }
    var o = e.target.closest('[data-confirm]');
    if (o && !window.confirm(o.getAttribute('data-confirm'))) { e.preventDefault(); e.stopImmediatePropagation(); }
  }, true);

  // Pop-ups (the user menu among them).
  function kapat(haric) {
    hepsi('[data-popup]').forEach(function (p) {
      if (p === haric) return;
      var panel = p.querySelector('.popup-panel');
      if (panel) panel.hidden = true;
      p.classList.remove('open');
    });
  }
  hepsi('[data-popup]').forEach(function (p) {
    var ac = p.querySelector('[data-popup-ac]'), panel = p.querySelector('.popup-panel');
    if (!ac || !panel) return;
    ac.addEventListener('click', function (e) {
      e.stopPropagation();
      var acik = !panel.hidden;
      kapat(p);
      panel.hidden = acik;
      p.classList.toggle('open', !acik);
      if (!acik) {
        var g = hepsi('input:not([type=hidden]):not([type=file]), select, textarea', panel).filter(function (x) { return x.offsetParent !== null; })[0];
        if (g) g.focus();
      }
    });
  });
  document.addEventListener('click', function (e) { if (!e.target.closest('[data-popup]')) kapat(null); });
  document.addEventListener('keydown', function (e) { if (e.key === 'Escape') kapat(null); });

  // Bulk selection in the form named "toplu".
  hepsi('form[name=toplu]').forEach(function (f) {
    // Boxes may sit outside the form and belong to it through form="…".
    var kutular = function () {
      return Array.prototype.filter.call(f.elements, function (x) { return x.name === 'sec' && x.type === 'checkbox'; });
    };
    var hepsiKutu = f.querySelector('[data-check-all]') || document.querySelector('[data-check-all][form="' + f.id + '"]');
    function guncelle() {
      var k = kutular(), n = k.filter(function (x) { return x.checked; }).length;
      hepsi('[data-selected-count]').forEach(function (e) { e.textContent = n ? n + ' öğe seçili' : 'Seçili öğe yok'; });
      hepsi('[data-needs-selection]').forEach(function (b) { b.disabled = n === 0; });
      if (hepsiKutu) { hepsiKutu.checked = n > 0 && n === k.length; hepsiKutu.indeterminate = n > 0 && n < k.length; }
    }
    document.addEventListener('change', function (e) { if (e.target.form === f) guncelle(); });
    if (hepsiKutu) hepsiKutu.addEventListener('change', function () {
      kutular().forEach(function (x) { x.checked = hepsiKutu.checked; });
      guncelle();
    });
    guncelle();
  });

  // Every form that changes something: the pressed button shows that the
  // form is being sent, and the form cannot be sent a second time while the
  // answer (which replaces the page) is on its way. Without the script the
  // forms simply post.
  document.addEventListener('submit', function (e) {
    var f = e.target;
    if (f.hasAttribute('data-editor')) kirli = false;
    if (e.defaultPrevented || (f.getAttribute('method') || '').toLowerCase() !== 'post' || f.hasAttribute('data-upload')) return;
    if (f.getAttribute('data-gonderiliyor')) { e.preventDefault(); return; }
    f.setAttribute('data-gonderiliyor', '1');
    var b = e.submitter || f.querySelector('button:not([type=button]), input[type=submit]');
    if (!b) return;
    b.setAttribute('aria-busy', 'true');
    var etiket = b.getAttribute('data-busy');
    // Disabled only after the submission has taken the button's name and value.
    setTimeout(function () {
      b.disabled = true;
      if (etiket) { b.eskiDugum = Array.prototype.slice.call(b.childNodes); b.textContent = etiket; }
    }, 0);
  });
  // A page brought back from the history cache has its forms ready again.
  window.addEventListener('pageshow', function (e) {
    if (!e.persisted) return;
    hepsi('form[data-gonderiliyor]').forEach(function (f) { f.removeAttribute('data-gonderiliyor'); });
    hepsi('[aria-busy=true]').forEach(function (b) {
      b.removeAttribute('aria-busy');
      b.disabled = false;
      if (b.eskiDugum) { b.replaceChildren.apply(b, b.eskiDugum); b.eskiDugum = null; }
    });
  });

  // The file list's one row menu: filled from the pressed row's button and
  // placed under it (in page coordinates, so a table scrolling inside its
  // card cannot clip it). Without the script the button opens the page
  // with the menu drawn for its entry.
  var satirMenu = document.querySelector('[data-satir-menu-panel]');
  if (satirMenu) {
    var dizin = satirMenu.getAttribute('data-dizin') || '';
    var sahibi = null;
    var menuKapat = function () { satirMenu.hidden = true; satirMenu.classList.remove('acik'); sahibi = null; };
    var koy = function (secici, f) { hepsi(secici, satirMenu).forEach(f); };
    document.addEventListener('click', function (e) {
      var d = e.target.closest('[data-satir-menu]');
      if (!d) {
        if (sahibi && !e.target.closest('[data-satir-menu-panel]')) menuKapat();
        return;
      }
      e.preventDefault();
      if (sahibi === d) { menuKapat(); return; }
      // The row says what it is: its box holds the name, its cell the mode.
      var tr = d.closest('tr'), kutu = tr.querySelector('input[name=sec]'), kod = tr.querySelector('code');
      var ad = kutu ? kutu.value : '', klasor = d.hasAttribute('data-klasor');
      var yol = dizin ? dizin + '/' + ad : ad;
      var taban = location.pathname, yolQ = encodeURIComponent(yol);
      koy('[data-menu-ad]', function (x) { x.textContent = ad; });
      koy('[data-menu-yol]', function (x) { x.value = yol; });
      koy('[data-menu-yeni-ad], [data-menu-sec]', function (x) { x.value = ad; });
      koy('[data-menu-mod]', function (x) { x.value = kod ? kod.textContent : ''; });
      koy('[data-menu-duzenle]', function (x) { x.href = taban + '/duzenle?yol=' + yolQ; x.hidden = !d.hasAttribute('data-duzenle'); });
      koy('[data-menu-indir]', function (x) { x.href = taban + '/indir?yol=' + yolQ; x.hidden = !d.hasAttribute('data-indir'); });
      koy('[data-menu-onay]', function (x) {
        x.setAttribute('data-confirm', ad + ' kalıcı olarak silinecek' + (klasor ? ' (içindekilerle birlikte)' : '') + '. Emin misiniz?');
      });
      koy('[data-menu-arsiv]', function (x) { x.hidden = !d.hasAttribute('data-arsiv'); });
      koy('[data-menu-izin]', function (x) { x.hidden = !d.hasAttribute('data-izin'); });
      if (satirMenu.parentNode !== document.body) document.body.appendChild(satirMenu);
      satirMenu.classList.add('acik');
      satirMenu.hidden = false;
      var r = d.getBoundingClientRect(), g = satirMenu.offsetWidth, genislik = document.documentElement.clientWidth;
      var sol = Math.max(8, Math.min(r.right - g, genislik - g - 8));
      satirMenu.style.left = (sol + window.scrollX) + 'px';
      satirMenu.style.top = (r.bottom + 4 + window.scrollY) + 'px';
      sahibi = d;
      var girdi = satirMenu.querySelector('[data-menu-yeni-ad]');
      if (girdi) girdi.focus();
    });
    document.addEventListener('keydown', function (e) { if (e.key === 'Escape' && sahibi) { var d = sahibi; menuKapat(); d.focus(); } });
  }

  // Uploads in the background with a progress bar.
  hepsi('form[data-upload]').forEach(function (f) {
    f.addEventListener('submit', function (e) {
      e.preventDefault();
      var durum = f.querySelector('[data-upload-durum]') || f.appendChild(document.createElement('div'));
      durum.className = 'upload-durum';
      durum.textContent = 'Yükleniyor…';
      var dugme = e.submitter || f.querySelector('button:not([type=button])');
      if (dugme) dugme.disabled = true;
      var ac = function () { if (dugme) dugme.disabled = false; };
      var x = new XMLHttpRequest();
      x.open(f.method || 'POST', f.action);
      x.upload.onprogress = function (p) {
        if (!p.lengthComputable) return;
        var yuzde = Math.floor(p.loaded * 100 / p.total);
        durum.textContent = 'Yükleniyor… %' + yuzde;
        // The width classes go in steps of 5 (no inline styles under the page's policy).
        var bar = f.querySelector('[data-upload-bar]');
        if (bar) bar.className = 'fill w-' + Math.floor(yuzde / 5) * 5;
      };
      x.upload.onload = function () { durum.textContent = 'Sunucuya kaydediliyor…'; };
      x.onload = function () {
        if (x.status >= 200 && x.status < 300) { window.location.href = x.responseURL; return; }
        var metin = '';
        try {
          var d = new DOMParser().parseFromString(x.responseText, 'text/html');
          var a = d.querySelector('.alert-error');
          metin = a ? a.textContent.trim() : '';
        } catch (err) {}
        if (!metin) metin = (x.responseText || '').trim().slice(0, 300);
        if (!metin) metin = 'Yükleme başarısız (' + x.status + ')';
        durum.textContent = metin;
        durum.className = 'upload-durum alert alert-error';
        ac();
      };
      x.onerror = function () { durum.textContent = 'Bağlantı koptu, yükleme tamamlanamadı.'; durum.className = 'upload-durum alert alert-error'; ac(); };
      x.send(new FormData(f));
    });
  });

  // The code editor: Ctrl+S saves, Tab inserts a tab, leaving asks when changed.
  var kirli = false;
  hepsi('textarea.code-editor').forEach(function (t) {
    t.addEventListener('keydown', function (e) {
      if ((e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S')) { e.preventDefault(); if (t.form) t.form.requestSubmit(); }
      else if (e.key === 'Tab') {
        e.preventDefault();
        var b = t.selectionStart, s = t.selectionEnd;
        t.value = t.value.slice(0, b) + '\t' + t.value.slice(s);
        t.selectionStart = t.selectionEnd = b + 1;
        t.dispatchEvent(new Event('input'));
      }
    });
    t.addEventListener('input', function () {
      kirli = true;
      var n = t.form && t.form.querySelector('[data-dirty]');
      if (n) n.hidden = false;
    });
  });
  window.addEventListener('beforeunload', function (e) { if (kirli) { e.preventDefault(); e.returnValue = ''; } });

  // Live logs: reloaded every 2 seconds while the page is visible.
  hepsi('pre[data-gunluk]').forEach(function (p) {
    var adres = p.getAttribute('data-gunluk');
    function yukle() {
      if (document.hidden) return;
      fetch(adres, { credentials: 'same-origin', cache: 'no-store' }).then(function (r) { return r.text(); }).then(function (t) {
        if (t === p.textContent) return;
        var sonda = p.scrollHeight - p.scrollTop - p.clientHeight <= 40;
        p.textContent = t;
        if (sonda) p.scrollTop = p.scrollHeight;
      }, function () {});
    }
    yukle();
    setInterval(yukle, 2000);
  });

  // Pages that follow a job reload themselves. A plain reload that met the
  // panel while it restarts (an update restarts it) would leave the proxy's
  // 502 page or the browser's error page, which do not reload again: the
  // page asks first whether the panel answers, and otherwise tries again at
  // the next turn. (Without scripts the page's own refresh instruction does
  // the reloading.)
  var yenile = document.querySelector('meta[name="yenile"]');
  if (yenile) {
    var aralik = Math.max(1, parseInt(yenile.getAttribute('content'), 10) || 5) * 1000;
    var dene = function () {
      fetch('/static/favicon.svg', { cache: 'no-store' }).then(function (r) {
        if (r.ok) location.reload(); else setTimeout(dene, aralik);
      }, function () { setTimeout(dene, aralik); });
    };
    setTimeout(dene, aralik);
  }

  // A select that shows only the matching parts of its form.
  hepsi('select[data-tur-sec]').forEach(function (s) {
    function uygula() {
      var f = s.form || document;
      hepsi('[data-tur]', f).forEach(function (e) {
        e.hidden = (e.getAttribute('data-tur') || '').split(/\s+/).indexOf(s.value) < 0;
      });
    }
    s.addEventListener('change', uygula);
    uygula();
  });
})();
