#!/usr/bin/env python3
"""Builds the archives the file manager's tests unpack: ordinary ones and
hostile ones (climbing names, links, devices, set-id bits, entry counts and
declared sizes over the limits, central directories that lie, large
entries for the free-space floor). Usage: arsiv_yap.py <kind> <output> [n]"""
import io
import struct
import sys
import tarfile
import time
import zipfile
import zlib

T = (2020, 1, 2, 3, 4, 6)


def zinfo(name, mode=None, system=3):
    zi = zipfile.ZipInfo(name, T)
    zi.create_system = system
    if mode is not None:
        zi.external_attr = mode << 16
    return zi


def dusmanca_zip(out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zinfo("../../etc/passwd", 0o100644), "tirmanan\n")
        z.writestr(zinfo("/etc/passwd2", 0o100644), "mutlak\n")
        z.writestr(zinfo("a\\..\\..\\x", 0o100644), "ters\n")
        z.writestr(zinfo("bag", 0o120777), "/etc/shadow")
        z.writestr(zinfo("suid", 0o104755), "s\n")
        z.writestr(zinfo("hepsi", 0o100777), "7\n")
        z.writestr(zinfo("gizli", 0o100600), "6\n")
        z.writestr(zinfo("bitsiz", 0), "0\n")
        dos = zinfo("dos-salt", None, 0)
        dos.external_attr = 0x01
        z.writestr(dos, "r\n")
        z.writestr(zinfo("d/", 0o40755), "")
        z.writestr(zinfo("d/ic.txt", 0o100644), "ic\n")
        z.writestr(zinfo(".nk-yukleme-0123456789abcdef", 0o100644), "saklı\n")
        z.writestr(zinfo("k/.nk-yukleme-x/y", 0o100644), "saklı\n")
        z.writestr(zinfo("/", 0o100644), "kok\n")
        z.writestr(zinfo("..", 0o100644), "ust\n")
        z.writestr(zinfo("../", 0o40755), "")
        z.writestr(zinfo("kokdizin/a", 0o100644), "a\n")
        z.writestr(zinfo("kokdosya", 0o100644), "yeni\n")
        z.writestr(zinfo("benim", 0o100644), "yeni\n")
        z.writestr(zinfo("dizinvar", 0o100644), "x\n")
    # zipfile records 0600 for an entry without bits; clear them afterwards.
    data = bytearray(open(out, "rb").read())
    i = data.find(b"PK\x01\x02")
    while i >= 0:
        n = struct.unpack_from("<H", data, i + 28)[0]
        if data[i + 46:i + 46 + n] == b"bitsiz":
            struct.pack_into("<I", data, i + 38, 0)
        i = data.find(b"PK\x01\x02", i + 4)
    open(out, "wb").write(data)


def dusmanca_tgz(out):
    def ekle(t, name, typ=tarfile.REGTYPE, data=b"", mode=0o644, link=""):
        ti = tarfile.TarInfo(name)
        ti.type = typ
        ti.mode = mode
        ti.mtime = 1577934246
        ti.linkname = link
        ti.size = len(data) if typ == tarfile.REGTYPE else 0
        t.addfile(ti, io.BytesIO(data) if typ == tarfile.REGTYPE else None)

    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
        ekle(t, "../../etc/passwd", data=b"tirmanan\n")
        ekle(t, "/etc/passwd2", data=b"mutlak\n")
        ekle(t, "a\\..\\..\\x", data=b"ters\n")
        ekle(t, "bag", tarfile.SYMTYPE, link="/etc/shadow")
        ekle(t, "sert", tarfile.LNKTYPE, link="../../etc/shadow")
        ekle(t, "boru", tarfile.FIFOTYPE)
        ekle(t, "aygit", tarfile.CHRTYPE)
        ekle(t, "suid", data=b"s\n", mode=0o4755)
        ekle(t, "d", tarfile.DIRTYPE, mode=0o755)
        ekle(t, "d/" + "u" * 150 + ".txt", data=b"uzun\n")
        ekle(t, "ş/ğ.txt", data=b"utf8\n")


def cok_zip(out, n):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(n):
            z.writestr(zinfo("f%d" % i, 0o100644), b"")


def dosyalar_zip(out, n):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(n):
            z.writestr(zinfo("d%d/f%d.txt" % (i // 100, i), 0o100644), ("dosya %d\n" % i) * 4)


def buyuk_zip(out):
    # Six one-byte entries whose central directory claims almost 4 GiB each.
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_STORED) as z:
        for i in range(6):
            z.writestr(zinfo("b%d" % i, 0o100644), b"x")
    data = bytearray(b.getvalue())
    yamala(data, b"PK\x01\x02", 24, "<I", 0xFFFFFFF0)
    yamala(data, b"PK\x03\x04", 22, "<I", 0xFFFFFFF0)
    open(out, "wb").write(data)


def yamala(data, imza, konum, bicim, deger):
    i = data.find(imza)
    while i >= 0:
        struct.pack_into(bicim, data, i + konum, deger)
        i = data.find(imza, i + 4)


def deflate64_zip(out):
    # Compression method 9 (Deflate64), which Windows' own zip tool writes.
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zinfo("b.txt", 0o100644), "deflate64\n")
    data = bytearray(b.getvalue())
    yamala(data, b"PK\x01\x02", 10, "<H", 9)
    yamala(data, b"PK\x03\x04", 8, "<H", 9)
    open(out, "wb").write(data)


def cok_tar(out, n):
    with tarfile.open(out, "w") as t:
        for i in range(n):
            ti = tarfile.TarInfo("d")
            ti.type = tarfile.DIRTYPE
            ti.mode = 0o755
            t.addfile(ti)


def basit_zip(out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zinfo("z/bir.txt", 0o100644), "bir\n")
        z.writestr(zinfo("z/iki.txt", 0o100644), "iki\n")


def basit_tgz(out):
    with tarfile.open(out, "w:gz") as t:
        for ad, veri in (("t/bir.txt", b"bir\n"), ("t/iki.txt", b"iki\n")):
            ti = tarfile.TarInfo(ad)
            ti.size = len(veri)
            ti.mode = 0o644
            ti.mtime = int(time.time())
            t.addfile(ti, io.BytesIO(veri))


def merkez_bomba(out, n, zip64):
    # One stored entry, then a central directory of n records all naming it:
    # the reader keeps every record in memory and shows the entry once. The
    # end record either claims a single entry or hands over to a zip64 one.
    ad, veri = b"a", b"x"
    crc = zlib.crc32(veri)
    lh = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x5021, crc, 1, 1, len(ad), 0) + ad + veri
    kayit = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, 0, 0, 0, 0x5021, crc, 1, 1,
                        len(ad), 0, 0, 0, 0, 0o100644 << 16, 0) + ad
    dizin = kayit * n
    with open(out, "wb") as f:
        f.write(lh)
        f.write(dizin)
        if zip64:
            son64 = len(lh) + len(dizin)
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, len(dizin), len(lh)))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, son64, 1))
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
        else:
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(dizin), len(lh), 0))


def yalanci_zip(out, mib):
    # One entry of mib MiB of zeros whose headers declare a single byte.
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
        zi = zinfo("yalan.bin", 0o100644)
        zi.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(zi, bytes(mib << 20))
    data = bytearray(b.getvalue())
    yamala(data, b"PK\x01\x02", 24, "<I", 1)
    yamala(data, b"PK\x03\x04", 22, "<I", 1)
    open(out, "wb").write(data)


class Sifirlar(io.RawIOBase):
    def readinto(self, b):
        b[:] = bytes(len(b))
        return len(b)

    def readable(self):
        return True


def buyuk_tgz(out, mib):
    # One entry of mib MiB of zeros: a few hundred KiB on disk.
    with tarfile.open(out, "w:gz") as t:
        ti = tarfile.TarInfo("buyuk.bin")
        ti.size = mib << 20
        ti.mode = 0o644
        t.addfile(ti, io.BufferedReader(Sifirlar()))


def basit_tar(out):
    with tarfile.open(out, "w") as t:
        veri = b"duz\n"
        ti = tarfile.TarInfo("duz.txt")
        ti.size = len(veri)
        ti.mode = 0o644
        t.addfile(ti, io.BytesIO(veri))


if __name__ == "__main__":
    tur, cikti = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    {
        "dusmanca-zip": lambda: dusmanca_zip(cikti),
        "dusmanca-tgz": lambda: dusmanca_tgz(cikti),
        "cok-zip": lambda: cok_zip(cikti, n),
        "dosyalar-zip": lambda: dosyalar_zip(cikti, n),
        "buyuk-zip": lambda: buyuk_zip(cikti),
        "deflate64-zip": lambda: deflate64_zip(cikti),
        "cok-tar": lambda: cok_tar(cikti, n),
        "basit-zip": lambda: basit_zip(cikti),
        "basit-tgz": lambda: basit_tgz(cikti),
        "basit-tar": lambda: basit_tar(cikti),
        "merkez-bomba": lambda: merkez_bomba(cikti, n, False),
        "merkez-bomba64": lambda: merkez_bomba(cikti, n, True),
        "yalanci-zip": lambda: yalanci_zip(cikti, n),
        "buyuk-tgz": lambda: buyuk_tgz(cikti, n),
    }[tur]()
