#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and answers its two password prompts.

    pty-parola.py <parola> <program> [args...]

`panel kullanici-ekle` reads the password twice from a terminal with echo off,
and turning echo off discards what was typed ahead, so each line goes in only
after its prompt has appeared. The exit status is the command's.
"""
import os
import pty
import sys
import time

parola = sys.argv[1]
argv = sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(argv[0], argv)

cikti = b""


def oku():
    """Reads one piece of output; False at the end (the command has gone)."""
    global cikti
    try:
        parca = os.read(fd, 1024)
    except OSError:
        return False
    cikti += parca
    return bool(parca)


def bekle(metin):
    son = time.time() + 30
    while metin.encode() not in cikti:
        if time.time() > son:
            sys.exit("beklenen çıktı gelmedi: " + metin + "\n" + cikti.decode(errors="replace"))
        if not oku():
            break


bekle("Parola (en az")
os.write(fd, (parola + "\n").encode())
bekle("(tekrar)")
os.write(fd, (parola + "\n").encode())
# Read to the end, so the command never blocks on a full terminal.
while oku():
    pass
_, durum = os.waitpid(pid, 0)
kod = os.waitstatus_to_exitcode(durum)
if kod != 0:
    sys.stderr.write(cikti.decode(errors="replace"))
sys.exit(kod)
