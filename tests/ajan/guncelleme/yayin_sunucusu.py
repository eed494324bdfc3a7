#!/usr/bin/env python3
"""Local stand-in of the release server, for tests only.

Serves the files of one folder by plain GET with status 200 (404 when
missing), on loopback, at a free port written to the given port file. Every
request is appended to <folder>/../istekler.log as "<path> <User-Agent>". A file
"<name>.bekle" holding seconds makes the answer for <name> wait that long;
"<name>.yonlendir" holding an address answers 302 to it.

usage: yayin_sunucusu.py <folder> <port-file>
"""
import http.server
import os
import sys
import time

KOK = os.path.abspath(sys.argv[1])
KAYIT = os.path.join(os.path.dirname(KOK), "istekler.log")


class Isleyici(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        with open(KAYIT, "a") as f:
            f.write("%s %s\n" % (self.path, self.headers.get("User-Agent", "")))
        ad = self.path.lstrip("/")
        if "/" in ad or ad.startswith(".") or not ad:
            self.send_error(404)
            return
        yol = os.path.join(KOK, ad)
        bekle = yol + ".bekle"
        if os.path.exists(bekle):
            time.sleep(float(open(bekle).read().strip() or "0"))
        yon = yol + ".yonlendir"
        if os.path.exists(yon):
            self.send_response(302)
            self.send_header("Location", open(yon).read().strip())
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(yol):
            self.send_error(404)
            return
        boyut = os.path.getsize(yol)
        self.send_response(200)
        self.send_header("Content-Length", str(boyut))
        self.end_headers()
        with open(yol, "rb") as f:
            while True:
                parca = f.read(1 << 20)
                if not parca:
                    break
                try:
                    self.wfile.write(parca)
                except (BrokenPipeError, ConnectionResetError):
                    return


class Sunucu(http.server.ThreadingHTTPServer):
    daemon_threads = True


s = Sunucu(("127.0.0.1", 0), Isleyici)
gecici = sys.argv[2] + ".tmp"
with open(gecici, "w") as f:
    f.write(str(s.server_address[1]))
os.rename(gecici, sys.argv[2])
s.serve_forever()
