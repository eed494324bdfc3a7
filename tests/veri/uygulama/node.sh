#!/bin/sh
# uyg-bir.example: NORVIKANT Panel üretir, elle düzenlemeyin.
node server.js
