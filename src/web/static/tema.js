// Runs before the first paint: applies the stored theme and the narrow menu.
(function () {
  var k = document.documentElement;
  try {
    var t = localStorage.getItem('panel-tema');
    if (t === 'light' || t === 'dark') k.setAttribute('data-theme', t);
    if (localStorage.getItem('panel-menu') === 'dar') k.setAttribute('data-sidebar', 'dar');
  } catch (e) {}
})();
