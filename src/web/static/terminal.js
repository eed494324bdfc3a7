// The browser side of the terminal page: xterm.js in the container, joined to
// /terminal/ws. Keystrokes and resizes go out as text, the shell's output
// comes back as binary messages.
(function () {
  "use strict";
  var kap = document.getElementById("terminal");
  if (!kap || !window.Terminal || !window.FitAddon) return;

  var term = new window.Terminal({
    cursorBlink: true,
    fontFamily: "ui-monospace, 'DejaVu Sans Mono', Menlo, Consolas, monospace",
    fontSize: 14,
    theme: { background: "#0f172a", foreground: "#e2e8f0", cursor: "#38bdf8", selectionBackground: "#334155" }
  });
  var fit = new window.FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(kap);
  fit.fit();

  var ws = new WebSocket((location.protocol === "https:" ? "wss:" : "ws:") + "//" + location.host + "/terminal/ws");
  ws.binaryType = "arraybuffer";
  var acik = function () { return ws.readyState === WebSocket.OPEN; };
  var boyut = function () {
    if (acik()) ws.send(JSON.stringify({ type: "resize", cols: term.cols, rows: term.rows }));
  };

  ws.onopen = function () {
    boyut();
    term.focus();
  };
  ws.onmessage = function (e) {
    if (typeof e.data === "string") term.write(e.data);
    else term.write(new Uint8Array(e.data));
  };
  ws.onclose = function () {
    term.write("\r\n[Bağlantı kapandı — sayfayı yenileyerek yeniden başlatabilirsiniz.]\r\n");
  };
  ws.onerror = function () {
    term.write("\r\n[WebSocket bağlantı hatası.]\r\n");
  };
  term.onData(function (d) {
    if (acik()) ws.send(d);
  });
  term.onResize(boyut);
  if (window.ResizeObserver) {
    new ResizeObserver(function () { fit.fit(); }).observe(kap);
  } else {
    window.addEventListener("resize", function () { fit.fit(); });
  }
})();
