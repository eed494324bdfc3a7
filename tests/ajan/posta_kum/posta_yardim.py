#!/usr/bin/python3
"""Mail client side of the mail sandbox tests: SMTP, IMAPS and DKIM checks
against the sandbox's real servers, on loopback only.

  posta_yardim.py gonder <kimden> <kime,...> <konu> [kullanici parola]
      sends one message over SMTP (STARTTLS; logs in when a user is given);
      prints "tamam" or "ret <code> <text>"
  posta_yardim.py oku <kullanici> <parola> [klasor]
      lists the messages of a folder over IMAPS as JSON (subject, from, headers)
  posta_yardim.py dkim <dosya> <txt-degeri>
      verifies the DKIM signature of a message file against the TXT value
  posta_yardim.py ajan <soket> <json>
      one request to the agent; prints the answer
"""
import email
import email.policy
import imaplib
import json
import os
import smtplib
import socket
import ssl
import sys


def smtp_port():
    return int(os.environ.get("KUM_SMTP_PORT", "25"))


def imaps_port():
    return int(os.environ.get("KUM_IMAPS_PORT", "993"))


def gonder(kimden, kime, konu, kullanici=None, parola=None):
    alicilar = kime.split(",")
    msg = (
        f"From: <{kimden}>\r\nTo: {', '.join('<' + a + '>' for a in alicilar)}\r\n"
        f"Subject: {konu}\r\nMessage-ID: <{os.urandom(8).hex()}@kum.test>\r\n"
        f"Date: {email.utils.formatdate()}\r\n\r\nMerhaba, bu bir deneme iletisidir.\r\n"
    )
    try:
        with smtplib.SMTP("127.0.0.1", smtp_port(), timeout=30) as s:
            s.ehlo("istemci.kum.test")
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            s.starttls(context=ctx)
            s.ehlo("istemci.kum.test")
            if kullanici:
                s.login(kullanici, parola)
            s.sendmail(kimden, alicilar, msg.encode())
        print("tamam")
    except smtplib.SMTPRecipientsRefused as e:
        code, text = list(e.recipients.values())[0]
        print(f"ret {code} {text.decode(errors='replace')}")
    except smtplib.SMTPSenderRefused as e:
        print(f"ret {e.smtp_code} {e.smtp_error.decode(errors='replace')}")
    except smtplib.SMTPAuthenticationError as e:
        print(f"ret {e.smtp_code} {e.smtp_error.decode(errors='replace')}")
    except smtplib.SMTPDataError as e:
        print(f"ret {e.smtp_code} {e.smtp_error.decode(errors='replace')}")


def oku(kullanici, parola, klasor="INBOX"):
    ctx = ssl.create_default_context(cafile=os.environ["KUM_POSTA_CA"])
    out = []
    with imaplib.IMAP4_SSL("127.0.0.1", imaps_port(), ssl_context=ctx, timeout=30) as m:
        m.login(kullanici, parola)
        typ, _ = m.select('"' + klasor + '"', readonly=True)
        if typ != "OK":
            print(json.dumps({"hata": "klasör yok"}))
            return
        typ, data = m.search(None, "ALL")
        for num in data[0].split():
            typ, parca = m.fetch(num, "(RFC822)")
            ham = parca[0][1]
            e = email.message_from_bytes(ham, policy=email.policy.default)
            out.append({"konu": str(e["Subject"] or ""), "kimden": str(e["From"] or ""),
                        "kime": str(e["To"] or ""), "ham": ham.decode(errors="replace")})
    print(json.dumps(out, ensure_ascii=False))


def dkim_dogrula(dosya, deger):
    import dkim  # Debian's python3-dkim

    with open(dosya, "rb") as f:
        ham = f.read()

    def dns(ad, timeout=5):
        return deger.encode()

    print("gecerli" if dkim.verify(ham, dnsfunc=dns) else "gecersiz")


def ajan(soket, istek):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(300)
    s.connect(soket)
    s.sendall(istek.encode() + b"\n")
    s.shutdown(socket.SHUT_WR)
    buf = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        buf += b
    print(buf.decode())


def main():
    a = sys.argv[1:]
    if a[0] == "gonder":
        gonder(*a[1:])
    elif a[0] == "oku":
        oku(*a[1:])
    elif a[0] == "dkim":
        dkim_dogrula(*a[1:])
    elif a[0] == "ajan":
        ajan(*a[1:])
    else:
        sys.exit("bilinmeyen komut")


if __name__ == "__main__":
    main()
