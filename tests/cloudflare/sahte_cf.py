#!/usr/bin/env python3
"""A local stand-in for the Cloudflare API v4, for tests.

Speaks the calls the panel makes (token verify, zones, accounts, zone
creation, record list/create/replace/delete) with the API's envelope. State
and faults are set through /_sahte/ control paths; every API request is
logged (method, path with query, headers, body).

  sahte_cf.py --port-dosyasi F [--port N] [--tls SERTIFIKA ANAHTAR] [--veri FIXTURE.json]

Fixture: {"tokens": {"T": {"verify": "active"|"disabled"|"red", "zones": true,
          "accounts": true}}, "accounts": [{"id": ".."}],
          "zones": [{"id","name","status","name_servers"}],
          "records": {"zone id": [record, ...]}}
"""
import argparse
import json
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KILIT = threading.Lock()
DURUM = {"tokens": {}, "accounts": [], "zones": [], "records": {}}
GUNLUK = []
HATALAR = []  # {"yol": prefix, "yontem": opt, "tur": ..., "hatalar": [...], "gecikme": s}
SAYAC = [1000]


def yeni_id():
    SAYAC[0] += 1
    return "r%06d" % SAYAC[0]


def zarf(result=None, success=True, errors=None, info=None):
    e = {"success": success, "errors": errors or [], "messages": [], "result": result}
    if info is not None:
        e["result_info"] = info
    return e


class Isleyici(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def cevap(self, kod, govde, tur="application/json"):
        if isinstance(govde, (dict, list)):
            govde = json.dumps(govde).encode()
        elif isinstance(govde, str):
            govde = govde.encode()
        self.send_response(kod)
        self.send_header("Content-Type", tur)
        self.send_header("Content-Length", str(len(govde)))
        self.end_headers()
        try:
            self.wfile.write(govde)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def govde(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        self.isle("GET")

    def do_POST(self):
        self.isle("POST")

    def do_PUT(self):
        self.isle("PUT")

    def do_DELETE(self):
        self.isle("DELETE")

    def isle(self, yontem):
        ham = self.govde()
        u = urllib.parse.urlsplit(self.path)
        if u.path.startswith("/_sahte/"):
            return self.kontrol(yontem, u.path, ham)
        onek = "/client/v4"
        yol = u.path[len(onek):] if u.path.startswith(onek) else u.path
        with KILIT:
            GUNLUK.append({
                "method": yontem,
                "path": yol + ("?" + u.query if u.query else ""),
                "headers": {k: v for k, v in self.headers.items()},
                "body": ham.decode("utf-8", "replace"),
            })
            hata = None
            for h in HATALAR:
                if yol.startswith(h["yol"]) and h.get("yontem") in (None, yontem):
                    hata = h
                    break
        if hata:
            return self.hata_ver(hata)
        yetki = self.headers.get("Authorization", "")
        token = yetki[len("Bearer "):] if yetki.startswith("Bearer ") else None
        with KILIT:
            izin = DURUM["tokens"].get(token)
        if izin is None:
            return self.cevap(400, zarf(None, False, [{"code": 6003, "message": "Invalid request headers"}]))
        q = urllib.parse.parse_qs(u.query, keep_blank_values=True)
        try:
            with KILIT:
                kod, sonuc = self.api(yontem, yol, q, ham, izin)
        except Exception as e:  # a bad request from the client under test
            kod, sonuc = 400, zarf(None, False, [{"code": 1, "message": "bad request: %s" % e}])
        self.cevap(kod, sonuc)

    def hata_ver(self, h):
        if h.get("gecikme"):
            time.sleep(h["gecikme"])
        t = h.get("tur", "basarisiz")
        if t == "basarisiz":
            return self.cevap(h.get("kod", 200), zarf(None, False, h.get("hatalar", [])))
        if t == "429":
            return self.cevap(429, zarf(None, False, [{"code": 971, "message": "Please wait and consider throttling your request speed"}]))
        if t == "502":
            return self.cevap(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html")
        if t == "json_degil":
            return self.cevap(200, "bu bir JSON değil", "text/plain")
        if t == "buyuk":
            govde = '{"success":true,"errors":[],"result":"' + "x" * (5 << 20) + '"}'
            return self.cevap(200, govde)
        if t == "404_basarili":
            return self.cevap(404, zarf({"id": "x"}))
        if t == "gec":
            return self.cevap(200, zarf([]))
        return self.cevap(500, "?")

    def kontrol(self, yontem, yol, ham):
        global GUNLUK, HATALAR
        with KILIT:
            if yol == "/_sahte/durum" and yontem == "POST":
                d = json.loads(ham or b"{}")
                for k in ("tokens", "accounts", "zones", "records"):
                    DURUM[k] = d.get(k, {} if k in ("tokens", "records") else [])
                GUNLUK = []
                HATALAR = []
                return self.cevap(200, {"ok": True})
            if yol == "/_sahte/durum":
                return self.cevap(200, DURUM)
            if yol == "/_sahte/gunluk" and yontem == "DELETE":
                GUNLUK = []
                return self.cevap(200, {"ok": True})
            if yol == "/_sahte/gunluk":
                return self.cevap(200, GUNLUK)
            if yol == "/_sahte/hata" and yontem == "POST":
                HATALAR.append(json.loads(ham))
                return self.cevap(200, {"ok": True})
            if yol == "/_sahte/hata" and yontem == "DELETE":
                HATALAR = []
                return self.cevap(200, {"ok": True})
        return self.cevap(404, {"ok": False})

    def api(self, yontem, yol, q, ham, izin):
        p = [x for x in yol.split("/") if x]
        tek = lambda k, v=None: q[k][0] if k in q else v
        yasak = (403, zarf(None, False, [{"code": 10000, "message": "Authentication error"}]))
        if p == ["user", "tokens", "verify"] and yontem == "GET":
            v = izin.get("verify", "active")
            if v == "red":
                return 401, zarf(None, False, [{"code": 1000, "message": "Invalid API Token"}])
            return 200, zarf({"id": "tok", "status": v})
        if p == ["accounts"] and yontem == "GET":
            if not izin.get("accounts", True):
                return 200, zarf([], info={"page": 1, "count": 0})
            return 200, zarf(DURUM["accounts"], info={"page": 1, "count": len(DURUM["accounts"])})
        if p == ["zones"] and yontem == "GET":
            if not izin.get("zones", True):
                return yasak
            z = list(DURUM["zones"])
            if "name" in q:
                z = [x for x in z if x["name"] == tek("name")]
            if tek("order") == "name":
                z.sort(key=lambda x: x["name"])
            n = int(tek("per_page", "20"))
            return 200, zarf(z[:n], info={"page": 1, "per_page": n, "total_count": len(z)})
        if p == ["zones"] and yontem == "POST":
            d = json.loads(ham)
            if any(x["name"] == d["name"] for x in DURUM["zones"]):
                return 400, zarf(None, False, [{"code": 1061, "message": "%s already exists" % d["name"]}])
            z = {"id": "z" + yeni_id(), "name": d["name"], "status": "pending",
                 "name_servers": ["ada.ns.cloudflare.com", "bob.ns.cloudflare.com"],
                 "account": d.get("account"), "type": d.get("type")}
            DURUM["zones"].append(z)
            DURUM["records"].setdefault(z["id"], [])
            return 200, zarf(z)
        if len(p) >= 3 and p[0] == "zones" and p[2] == "dns_records":
            if not any(x["id"] == p[1] for x in DURUM["zones"]):
                return 404, zarf(None, False, [{"code": 7003, "message": "Could not route to /zones/%s" % p[1]}])
            kayitlar = DURUM["records"].setdefault(p[1], [])
            if len(p) == 3 and yontem == "GET":
                r = list(kayitlar)
                if "name" in q:
                    r = [x for x in r if x["name"] == tek("name")]
                if "type" in q:
                    r = [x for x in r if x["type"] == tek("type")]
                if tek("order") == "name":
                    r.sort(key=lambda x: x["name"])
                n = int(tek("per_page", "100"))
                return 200, zarf(r[:n], info={"page": 1, "per_page": n, "total_count": len(r)})
            if len(p) == 3 and yontem == "POST":
                d = json.loads(ham)
                d["id"] = yeni_id()
                d["zone_id"] = p[1]
                kayitlar.append(d)
                return 200, zarf(d)
            if len(p) == 4:
                i = next((i for i, x in enumerate(kayitlar) if x["id"] == p[3]), None)
                if i is None:
                    return 404, zarf(None, False, [{"code": 81044, "message": "Record does not exist."}])
                if yontem == "PUT":
                    d = json.loads(ham)
                    d["id"] = p[3]
                    d["zone_id"] = p[1]
                    kayitlar[i] = d
                    return 200, zarf(d)
                if yontem == "DELETE":
                    del kayitlar[i]
                    return 200, zarf({"id": p[3]})
        return 404, zarf(None, False, [{"code": 7000, "message": "No route for that URI"}])


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--port", type=int, default=0)
    a.add_argument("--adres", default="127.0.0.1")
    a.add_argument("--port-dosyasi", required=True)
    a.add_argument("--tls", nargs=2)
    a.add_argument("--veri")
    o = a.parse_args()
    if o.veri:
        with open(o.veri) as f:
            d = json.load(f)
        for k in DURUM:
            if k in d:
                DURUM[k] = d[k]
    class Sunucu(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # clients that give up (timeouts, cancellation) are expected

    s = Sunucu((o.adres, o.port), Isleyici)
    s.daemon_threads = True
    if o.tls:
        c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        c.load_cert_chain(o.tls[0], o.tls[1])
        s.socket = c.wrap_socket(s.socket, server_side=True)
    with open(o.port_dosyasi + ".tmp", "w") as f:
        f.write(str(s.server_address[1]))
    import os
    os.rename(o.port_dosyasi + ".tmp", o.port_dosyasi)
    s.serve_forever()


if __name__ == "__main__":
    main()
